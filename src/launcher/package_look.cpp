#include "launcher/package_look.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/read_file.h"
#include "extract/archive_comment.h"
#include "extract/archive_listing.h"
#include "extract/archive_stream.h"
#include "launcher/launch_context.h"
#include "launcher/stub_options.h"
#include "package/package_layout.h"

namespace {

// The package's label, its archive's comment; empty for none, or when the archive has no
// end record to hold one (the check that follows says so).
std::string packageLabel(FILE* package, const PackageLayout& layout) {
  ArchiveComment comment;
  if (readArchiveComment(fileno(package), static_cast<std::uint64_t>(layout.archiveStart), layout.archiveLength,
                         comment) != 0) {
    return std::string();
  }
  return comment.text;
}

// --sfx-list: the label and the stored commands as they stand, unexpanded, then the
// entries as the generator's list shows them, from the same code. A damaged archive is
// listed as far as it reads, after the reason.
int listPackage(const std::string& ownPath) {
  ReadFile package(std::fopen(OWN_IMAGE_PATH, "rb"));
  if (!package) {
    printError("Failed to open file %s\n", ownPath.c_str());  // fixed wording, as when carving
    return STUB_FAILURE;
  }
  PackageLayout layout;
  if (readPackageLayout(package.get(), ownPath.c_str(), layout) != 0) {
    printPlainError("-E- Failed to parse file\n");  // fixed wording, as when carving
    return STUB_FAILURE;
  }
  const std::string label = packageLabel(package.get(), layout);
  package.reset();
  printPackageFact("Package", ownPath);
  printPackageFact("Label", label.empty() ? "none" : label);
  printPackageFact("Command template", layout.commandTemplate);
  printPackageFact("Extra-tool command", layout.extraToolCommands.empty() ? "none" : layout.extraToolCommands[0]);
  // Read through the stub's own file functions, as a run reads it.
  SharedArchive shared;
  shared.descriptor = open(OWN_IMAGE_PATH, O_RDONLY | O_CLOEXEC);
  shared.start = static_cast<std::uint64_t>(layout.archiveStart);
  shared.length = layout.archiveLength;
  if (shared.descriptor < 0) {
    printError("Failed to open file %s\n", ownPath.c_str());  // fixed wording, as when carving
    return STUB_FAILURE;
  }
  zlib_filefunc64_def functions = sharedArchiveFunctions(&shared);
  unzFile archive = unzOpen2_64("", &functions);
  if (archive == nullptr) {
    printError("The archive in %s (%u bytes at %lld) is not a readable ZIP archive\n", ownPath.c_str(),
               layout.archiveLength, static_cast<long long>(layout.archiveStart));
    (void)close(shared.descriptor);  // only read
    return STUB_FAILURE;
  }
  ArchiveDirectory directory;
  std::string reason;
  const int checked = checkListedArchive(shared.descriptor, shared.start, shared.length, archive, directory, reason);
  if (checked != 0) {
    printError("The archive in %s %s: %s\n", ownPath.c_str(),
               checked == ARCHIVE_NOT_CHECKED ? "cannot be checked" : "is not intact", reason.c_str());
  }
  std::vector<ArchiveEntry> entries;
  // What was read before a failure is shown all the same.
  const int read = readListedEntries(archive, ownPath, directory, checked == 0, entries);
  (void)unzClose(archive);         // read-only
  (void)close(shared.descriptor);  // only read
  printEntryList(entries, checked == 0);
  return checked == 0 && read == 0 ? 0 : STUB_FAILURE;
}

}  // namespace

bool isLookOnly(const LaunchOptions& options) {
  return options.stubHelpRequested || options.listRequested || options.checkRequested;
}

int lookAtPackage(const LaunchOptions& options, PackageSignatureCheck checkSignature, const RunSettings& settings) {
  int status = 0;
  if (options.stubHelpRequested) {
    printStubHelp();
  }
  if (options.listRequested && listPackage(options.ownPath) != 0) {
    status = STUB_FAILURE;
  }
  if (options.checkRequested && checkOwnPackage(OWN_IMAGE_PATH, options.ownPath, checkSignature, settings) != 0) {
    status = STUB_FAILURE;
  }
  return status;
}
