/*
 * Checks a package in stages, each run only when the one before succeeded: the signature if a
 * checker is given, the layout that tells where the archive lies, then the archive itself, read in
 * place. The verdict of that last stage is turned into one line of output and a status, 0 for an
 * intact archive alone. Files are opened through imagePath, while messages name packagePath.
 */
#include "launcher/package_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/read_file.h"
#include "common/visible_text.h"
#include "extract/archive_directory.h"
#include "extract/entry_check.h"
#include "package/package_layout.h"

int checkOwnPackage(const std::string& imagePath, const std::string& packagePath, PackageSignatureCheck checkSignature,
                    const RunSettings& settings) {
  // A null checker skips this stage. No message is added here, because the checker has already
  // written its own.
  if (checkSignature != nullptr && checkSignature(imagePath, packagePath, settings) != 0) {
    return STUB_FAILURE;
  }
  PackageLayout layout;
  {
    ReadFile package(std::fopen(imagePath.c_str(), "rb"));
    if (!package) {
      printError("Failed to open file %s\n", packagePath.c_str());
      return STUB_FAILURE;
    }
    if (readPackageLayout(package.get(), packagePath.c_str(), layout) != 0) {
      return STUB_FAILURE;
    }
  }
  const int file = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    printError("Failed to open file %s: %s\n", packagePath.c_str(), std::strerror(errno));
    return STUB_FAILURE;
  }
  EntryCheck check;
  ArchiveCheckResult result;
  const ArchiveVerdict verdict = checkArchiveInPlace(file, static_cast<std::uint64_t>(layout.archiveStart),
                                                     layout.archiveLength, DEFAULT_SPILL_DIR, check, result);
  (void)close(file);  // only read
  const char* path = packagePath.c_str();
  switch (verdict) {
    case ArchiveVerdict::INTACT:
      printPlain("intact\n");  // fixed wording: scripts compare it
      return 0;
    case ArchiveVerdict::NOT_AN_ARCHIVE:
      printError("%s: the package holds no ZIP archive that can be read\n", path);
      return STUB_FAILURE;
    case ArchiveVerdict::NOT_CHECKED:
      printError("%s: the archive cannot be checked: %s\n", path, result.reason.c_str());
      return STUB_FAILURE;
    case ArchiveVerdict::NOT_INTACT:
      printError("%s: the archive is not intact: %s\n", path, result.reason.c_str());
      return STUB_FAILURE;
    // Both concern a single entry or the step to it, and share the message chosen below.
    case ArchiveVerdict::DEPARTS:
    case ArchiveVerdict::ENTRY_FAULT:
      break;
  }
  // With no problem recorded for an entry, the walk itself stopped, so the position and minizip's
  // error code come from `check` instead of `result`.
  if (!result.firstProblem.empty()) {
    printError("%s: entry '%s': %s\n", path, visibleText(result.firstName).c_str(), result.firstProblem.c_str());
  } else {
    printError("%s: cannot step to entry %llu (minizip error %d)\n", path,
               static_cast<unsigned long long>(check.stepFailedAt), check.stepResult);
  }
  return STUB_FAILURE;
}
