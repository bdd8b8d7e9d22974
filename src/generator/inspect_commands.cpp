#include "generator/inspect_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/read_file.h"
#include "common/visible_text.h"
#include "extract/archive_comment.h"
#include "extract/archive_directory.h"
#include "extract/archive_entries.h"
#include "extract/archive_listing.h"
#include "extract/archive_stream.h"
#include "extract/entry_check.h"
#include "extract/payload_size.h"
#include "generator/file_digest.h"
#include "generator/generator_help.h"
#include "generator/key_files.h"
#include "generator/option_parser.h"
#include "generator/package_signing.h"
#include "generator/progress.h"
#include "generator/stub_trust.h"
#include "generator/stub_version.h"
#include "package/layout.h"
#include "package/package_layout.h"
#include "package/signed_package.h"

namespace {

// What every read-only subcommand starts from.
struct OpenedPackage {
  std::string path;
  PackageLayout layout;
  bool quiet = false;     // verify -q
  bool verbose = false;   // verify -v
  bool keyGiven = false;  // verify --key
  std::string keyPath;
};

// What parseArguments made of a subcommand's arguments.
//  PACKAGE_NAMED: `package.path` set; the subcommand runs.
//  HELP_WRITTEN: help was asked for and written; the run ends with status 0.
//  USAGE_ERROR: the message and the short usage written; the run ends with USAGE_STATUS.
enum class ParsedArguments { PACKAGE_NAMED, HELP_WRITTEN, USAGE_ERROR };

// Parses "SUBCOMMAND [OPTIONS] PACKAGE"; -q, -v and --key only where `takesVerbosity`.
ParsedArguments parseArguments(int argc, char** argv, int first, const char* name, void (*printHelp)(),
                               bool takesVerbosity, OpenedPackage& package) {
  bool help = false;
  const OptionRow rows[] = {
      {"help", 'h', nullptr, &help},
      {"quiet", 'q', nullptr, &package.quiet},
      {"verbose", 'v', nullptr, &package.verbose},
      {"key", 0, &package.keyPath, &package.keyGiven},
  };
  std::size_t rowCount = takesVerbosity ? sizeof rows / sizeof rows[0] : 1;
  std::vector<std::string> operands;
  if (parseOptions(name, argc, argv, first, rows, rowCount, operands) != 0) {
    printShortUsage(name);
    return ParsedArguments::USAGE_ERROR;
  }
  if (help) {
    printHelp();
    return ParsedArguments::HELP_WRITTEN;
  }
  if (operands.size() != 1 || operands[0].empty()) {
    printError("%s: expected one PACKAGE\n", name);
    printShortUsage(name);
    return ParsedArguments::USAGE_ERROR;
  }
  if (package.quiet && package.verbose) {
    printError("%s: -q and -v exclude each other\n", name);
    printShortUsage(name);
    return ParsedArguments::USAGE_ERROR;
  }
  if (package.keyGiven && package.keyPath.empty()) {
    printError("%s: --key needs the public key file, NAME.pub\n", name);
    printShortUsage(name);
    return ParsedArguments::USAGE_ERROR;
  }
  package.path = operands[0];
  return ParsedArguments::PACKAGE_NAMED;
}

// 0: `path` names something that is not a directory. -1: one line naming it written.
int checkPackagePath(const char* name, const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    printError("%s: cannot open '%s': %s\n", name, path.c_str(), std::strerror(errno));
    return -1;
  }
  if (S_ISDIR(status.st_mode)) {
    printError("%s: '%s' is a directory, not a package\n", name, path.c_str());
    return -1;
  }
  return 0;
}

// The signature line of info: what a stub with trusted keys would find, short of the
// check itself, which needs the key.
std::string signatureSummary(const SignedPackage& found) {
  switch (found.verdict) {
    case SignatureVerdict::GOOD:
    case SignatureVerdict::UNTRUSTED_KEY:
      return "signed, key id " + keyIdText(found.block.keyId) + " (verify --key NAME.pub checks it)";
    case SignatureVerdict::UNSIGNED:
      return "none";
    case SignatureVerdict::CHANGED:
      return std::string("damaged: ") + found.changeReason;
    case SignatureVerdict::UNKNOWN_FORMAT:
      return "a block of format " + std::to_string(found.block.formatVersion) + ", which this version cannot check";
  }
  return "none";
}

// verify --key: the stub's verdict on the signature, in its words. 0 when a stub
// trusting the key would go on; 1 after the refusal or a failure's message.
int verifySignature(const OpenedPackage& package) {
  TrustedKey key;
  if (readPublicKeyFile(package.keyPath, key.publicKey) != 0) {
    return 1;
  }
  const TrustedKeys keys = {&key, 1};
  SignedPackage found;
  if (checkPackagePath("verify", package.path) != 0 || checkPackageFileSignature(package.path, keys, found) != 0) {
    return 1;
  }
  if (found.verdict != SignatureVerdict::GOOD) {
    printSignatureRefusal(found, package.path.c_str());
    return 1;
  }
  if (!package.quiet) {
    printPlain("verify: '%s': signed by key %s: the signature matches\n", package.path.c_str(),
               keyIdText(found.block.keyId).c_str());
  }
  return 0;
}

// The exit status for what parseArguments returned, when it named no package.
int parseStatus(ParsedArguments parsed) {
  return parsed == ParsedArguments::HELP_WRITTEN ? 0 : USAGE_STATUS;
}

// 0: `package` filled from the stub's own reader. -1: one line naming the file written.
int openPackage(const char* name, OpenedPackage& package) {
  if (checkPackagePath(name, package.path) != 0) {
    return -1;
  }
  ReadFile file(std::fopen(package.path.c_str(), "rb"));
  if (!file) {
    printError("%s: cannot open '%s': %s\n", name, package.path.c_str(), std::strerror(errno));
    return -1;
  }
  int result = readPackageLayout(file.get(), package.path.c_str(), package.layout, MissingVersion::CALLER_REPORTS);
  if (result == NO_VERSION_SECTION) {
    // The stub's own words blame an old generator; here the file may be anything.
    printError("%s: '%s' is not a package, or is truncated: no version section found\n", name, package.path.c_str());
    return -1;
  }
  if (result != 0) {
    printError("%s: '%s' is not a package the stub can read\n", name, package.path.c_str());
    return -1;
  }
  return 0;
}

// The archive of a package, read in place through the stub's own minizip file functions:
// list reads an archive as the stub and verify do.
struct PackageArchive {
  int file = -1;
  SharedArchive shared;
};

unzFile openPackageArchive(const char* name, const OpenedPackage& package, PackageArchive& window) {
  window.file = open(package.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (window.file < 0) {
    printError("%s: cannot open '%s': %s\n", name, package.path.c_str(), std::strerror(errno));
    return nullptr;
  }
  window.shared.descriptor = window.file;
  window.shared.start = static_cast<std::uint64_t>(package.layout.archiveStart);
  window.shared.length = package.layout.archiveLength;
  zlib_filefunc64_def functions = sharedArchiveFunctions(&window.shared);
  unzFile archive = unzOpen2_64("", &functions);
  if (archive == nullptr) {
    printError("%s: the archive in '%s' (%u bytes at %lld) is not a readable ZIP archive\n", name, package.path.c_str(),
               package.layout.archiveLength, static_cast<long long>(package.layout.archiveStart));
    (void)close(window.file);  // only read
    window.file = -1;
  }
  return archive;
}

// What list and verify start from: their arguments parsed, the trailer read and the
// archive opened in place. true: `archive` is open. false: `status` holds the exit
// status (0 after the help, 1 after a failure's message, 2 after a usage error).
bool openSubcommandArchive(int argc, char** argv, int first, const char* name, void (*printHelp)(), bool takesVerbosity,
                           OpenedPackage& package, PackageArchive& window, unzFile& archive, int& status) {
  const ParsedArguments parsed = parseArguments(argc, argv, first, name, printHelp, takesVerbosity, package);
  const bool named = parsed == ParsedArguments::PACKAGE_NAMED;
  status = named ? 1 : parseStatus(parsed);
  if (!named || openPackage(name, package) != 0) {
    return false;
  }
  archive = openPackageArchive(name, package, window);
  return archive != nullptr;
}

// The stub's check of the archive's structure, in place in the package.
// true: intact, `directory` filled. false: one line naming the package and the reason.
bool checkPackageArchive(const char* name, const OpenedPackage& package, const PackageArchive& window, unzFile archive,
                         ArchiveDirectory& directory) {
  std::string reason;
  if (int checked =
          checkListedArchive(window.file, window.shared.start, window.shared.length, archive, directory, reason)) {
    printError("%s: '%s': the archive %s: %s\n", name, package.path.c_str(),
               checked == ARCHIVE_NOT_CHECKED ? "cannot be checked" : "is not intact", reason.c_str());
    return false;
  }
  return true;
}

// The package's label, its archive's comment: empty for none, or when the archive has no
// end record to hold one (its check says so).
std::string packageLabel(const OpenedPackage& package) {
  ArchiveComment comment;
  ReadFile file(std::fopen(package.path.c_str(), "rb"));
  if (!file || readArchiveComment(fileno(file.get()), static_cast<std::uint64_t>(package.layout.archiveStart),
                                  package.layout.archiveLength, comment) != 0) {
    return std::string();
  }
  return comment.text;
}

}  // namespace

int runInfo(int argc, char** argv, int first) {
  OpenedPackage package;
  const ParsedArguments parsed = parseArguments(argc, argv, first, "info", printInfoHelp, false, package);
  if (parsed != ParsedArguments::PACKAGE_NAMED) {
    return parseStatus(parsed);
  }
  if (openPackage("info", package) != 0) {
    return 1;
  }
  const PackageLayout& layout = package.layout;
  printPlain("Package:                  %s\n", package.path.c_str());
  printPlain("File size S:              %lld\n", static_cast<long long>(layout.fileSize));
  printPlain("Trailing bytes T:         %lld\n", static_cast<long long>(layout.trailingBytes));
  printPlain("Version section end E:    %lld\n", static_cast<long long>(layout.versionEnd));
  printPlain("Layout version:           %s\n", LAYOUT_VERSION);
  if (layout.extraToolBytes > 0) {
    printPlain("Extra-tool section:       %lld bytes at %lld\n", static_cast<long long>(layout.extraToolBytes),
               static_cast<long long>(layout.commandPosition +
                                      static_cast<off_t>(COMMAND_FIELD_SIZE + ARCHIVE_LENGTH_FIELD_SIZE)));
  } else {
    printPlain("Extra-tool section:       none\n");
  }
  printPlain("Command section C:        %lld\n", static_cast<long long>(layout.commandPosition));
  printPlain("Archive length L:         %u\n", layout.archiveLength);
  printPlain("Archive start A:          %lld\n", static_cast<long long>(layout.archiveStart));
  printPackageFact("Command template", layout.commandTemplate);
  for (const std::string& command : layout.extraToolCommands) {
    printPackageFact("Extra-tool command", command);
  }
  const std::string label = packageLabel(package);
  printPackageFact("Label", label.empty() ? "none" : label);
  // What a receiver compares with what was published: the digest of the very bytes, and
  // the stub those bytes will run.
  std::string digest;
  if (sha256OfFile(package.path, digest) != 0) {
    return 1;
  }
  printPlain("SHA-256:                  %s\n", digest.c_str());
  ReadFile file(std::fopen(package.path.c_str(), "rb"));
  if (!file) {
    printError("info: cannot open '%s': %s\n", package.path.c_str(), std::strerror(errno));
    return 1;
  }
  std::string versionLine;
  int found = readStubVersionLine(file.get(), layout.archiveStart, package.path.c_str(), versionLine);
  if (found < 0) {
    return 1;
  }
  printPlain("Stub version:             %s\n",
             found == 1 ? visibleText(versionLine).c_str() : "none found (not a stub this generator knows)");
  StubTrust trust;
  if (readStubTrust(file.get(), layout.archiveStart, package.path.c_str(), trust) != 0) {
    return 1;
  }
  printPlain("Stub:                     %s\n", stubTrustSummary(trust).c_str());
  SignedPackage signedPackage;
  if (readSignedPackage(file.get(), package.path.c_str(), TrustedKeys(), signedPackage) != 0) {
    return 1;
  }
  printPlain("Signature:                %s\n", signatureSummary(signedPackage).c_str());
  return 0;
}

int runList(int argc, char** argv, int first) {
  OpenedPackage package;
  PackageArchive window;
  unzFile archive = nullptr;
  int status = 1;
  if (!openSubcommandArchive(argc, argv, first, "list", printListHelp, false, package, window, archive, status)) {
    return status;
  }
  // A damaged archive is still listed, as far as minizip counts its entries, so that one
  // can see what it holds; the verdict follows the list.
  ArchiveDirectory directory;
  const bool intact = checkPackageArchive("list", package, window, archive, directory);
  std::vector<ArchiveEntry> entries;
  // What was read before a failure is shown all the same.
  int result = readListedEntries(archive, package.path, directory, intact, entries);
  (void)unzClose(archive);   // read-only
  (void)close(window.file);  // only read
  const std::string label = packageLabel(package);
  if (!label.empty()) {
    printPackageFact("Label", label);
  }
  printEntryList(entries, intact);
  return intact && result == 0 ? 0 : 1;
}

namespace {

// What verify's report of each entry needs.
struct VerifyReport {
  const OpenedPackage* package = nullptr;
  Progress* progress = nullptr;
  unsigned long long problems = 0;
};

// One entry's verdict from the stub's walk in check mode: its problem, or with -v that it
// is intact.
void reportVerifiedEntry(void* opaque, const EntryLog& log, int result) {
  VerifyReport& report = *static_cast<VerifyReport*>(opaque);
  const OpenedPackage& package = *report.package;
  if (!log.directoryEntry) {
    advanceProgress(report.progress, log.size);
  }
  if (log.problem.empty()) {
    if (package.verbose) {
      printPlain("verify: '%s': entry '%s': %s\n", package.path.c_str(), visibleText(log.name).c_str(),
                 log.directoryEntry ? "directory" : "intact");
    }
    return;
  }
  // The stub's refusal of the data, with the method named as list names it.
  const std::string refusal = result != 0 ? dataRefusal(log.encrypted, log.method) : std::string();
  breakProgressLine(report.progress);
  printError("verify: '%s': entry '%s': %s\n", package.path.c_str(), visibleText(log.name).c_str(),
             refusal.empty() ? log.problem.c_str() : refusal.c_str());
  ++report.problems;
}

// The stub's own walk in check mode over the archive of `package`, in place: what it
// finds is what a run of the package does. Each entry's verdict goes to `report`, which
// shows the progress line unless -q or -v. A directory that is not intact is refused
// before any entry is read, as by the stub.
//  0: walked, `verdict`, `check` and `result` set. -1: the package cannot be opened; one
//  message written.
int walkVerifiedArchive(const OpenedPackage& package, VerifyReport& report, EntryCheck& check,
                        ArchiveCheckResult& result, ArchiveVerdict& verdict) {
  const int file = open(package.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    printError("verify: cannot open '%s': %s\n", package.path.c_str(), std::strerror(errno));
    return -1;
  }
  // The payload's size as recorded, for the progress line only: read without a message,
  // since the entries' own reading reports what is wrong with them.
  RecordedSizes sizes;
  if (readRecordedSizes(package.path, sizes) && sizes.uncompressed > 0) {
    startProgress(report.progress, "verifying " + package.path, static_cast<std::uint64_t>(sizes.uncompressed));
  }
  check.reportEntry = reportVerifiedEntry;
  check.opaque = &report;
  verdict = checkArchiveInPlace(file, static_cast<std::uint64_t>(package.layout.archiveStart),
                                package.layout.archiveLength, DEFAULT_SPILL_DIR, check, result);
  (void)close(file);  // only read
  finishProgress(report.progress);
  return 0;
}

// Refuses an archive whose entries the walk never reached. true: its entries were
// walked. false: one line naming the package and the reason written.
bool entriesWalked(const OpenedPackage& package, ArchiveVerdict verdict, const ArchiveCheckResult& result) {
  const char* path = package.path.c_str();
  switch (verdict) {
    case ArchiveVerdict::NOT_AN_ARCHIVE:
      printError("verify: the archive in '%s' (%u bytes at %lld) is not a readable ZIP archive\n", path,
                 package.layout.archiveLength, static_cast<long long>(package.layout.archiveStart));
      return false;
    case ArchiveVerdict::NOT_CHECKED:
      printError("verify: '%s': the archive cannot be checked: %s\n", path, result.reason.c_str());
      return false;
    case ArchiveVerdict::NOT_INTACT:
      printError("verify: '%s': the archive is not intact: %s\n", path, result.reason.c_str());
      return false;
    case ArchiveVerdict::INTACT:
    case ArchiveVerdict::DEPARTS:
    case ArchiveVerdict::ENTRY_FAULT:
      break;
  }
  return true;
}

// verify's closing line on the walk's findings, and its exit status: 0 when the stub
// would extract the package intact, 1 after the count of problems.
int verifiedStatus(const OpenedPackage& package, ArchiveVerdict verdict, const ArchiveCheckResult& result,
                   const EntryCheck& check, unsigned long long problems) {
  const char* path = package.path.c_str();
  if (check.stepFailedAt != 0) {
    printError("verify: '%s': cannot step to entry %llu (minizip error %d); the rest is not checked\n", path,
               static_cast<unsigned long long>(check.stepFailedAt), check.stepResult);
    ++problems;
  }
  if (problems > 0 || verdict != ArchiveVerdict::INTACT) {
    printError("verify: '%s': %llu problem(s); the stub would not extract it intact\n", path,
               problems > 0 ? problems : 1);
    return 1;
  }
  if (!package.quiet) {
    printPlain("verify: '%s': %llu entries intact\n", path, static_cast<unsigned long long>(result.entries));
  }
  return 0;
}

}  // namespace

int runVerify(int argc, char** argv, int first) {
  OpenedPackage package;
  const ParsedArguments parsed = parseArguments(argc, argv, first, "verify", printVerifyHelp, true, package);
  if (parsed != ParsedArguments::PACKAGE_NAMED) {
    return parseStatus(parsed);
  }
  // Before anything else is read, as a stub with trusted keys does: of a package that is
  // not as signed, nothing further counts.
  if (package.keyGiven && verifySignature(package) != 0) {
    return 1;
  }
  if (openPackage("verify", package) != 0) {
    return 1;
  }
  Progress progress;
  VerifyReport report;
  report.package = &package;
  report.progress = package.quiet || package.verbose ? nullptr : &progress;
  EntryCheck check;
  ArchiveCheckResult result;
  ArchiveVerdict verdict = ArchiveVerdict::NOT_AN_ARCHIVE;
  if (walkVerifiedArchive(package, report, check, result, verdict) != 0 || !entriesWalked(package, verdict, result)) {
    return 1;
  }
  return verifiedStatus(package, verdict, result, check, report.problems);
}
