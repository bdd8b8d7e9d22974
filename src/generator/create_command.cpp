#include "generator/create_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/messages.h"
#include "common/read_file.h"
#include "common/visible_text.h"
#include "extract/archive_entries.h"
#include "generator/create_checks.h"
#include "generator/create_options.h"
#include "generator/descriptor_io.h"
#include "generator/dir_archive.h"
#include "generator/generator_help.h"
#include "generator/key_files.h"
#include "generator/output_checks.h"
#include "generator/package_signing.h"
#include "generator/package_writer.h"
#include "generator/placeholder_checks.h"
#include "generator/progress.h"
#include "generator/release_checks.h"
#include "generator/secret_key_entries.h"
#include "generator/stub_executable.h"
#include "generator/stub_location.h"
#include "generator/temp_files.h"

namespace {

// The archive length field is 32 bits wide.
constexpr off_t MAX_ARCHIVE_SIZE = static_cast<off_t>(UINT32_MAX);

int inputSize(const char* what, const std::string& path, off_t& size) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    printError("Cannot read %s '%s': %s\n", what, path.c_str(), std::strerror(errno));
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    printError("%s '%s' is not a regular file\n", what, path.c_str());
    return -1;
  }
  if (access(path.c_str(), R_OK) != 0) {
    printError("Cannot read %s '%s': %s\n", what, path.c_str(), std::strerror(errno));
    return -1;
  }
  size = status.st_size;
  return 0;
}

int checkStub(PackageParts& parts) {
  if (inputSize("stub", parts.stubPath, parts.stubSize) != 0) {
    return -1;
  }
  if (parts.stubSize == 0) {
    printError("stub '%s' is empty\n", parts.stubPath.c_str());
    return -1;
  }
  if (checkStubExecutable(parts.stubPath) != 0) {
    return -1;
  }
  bool holds = false;
  if (stubHoldsVersionSection(parts.stubPath, holds) != 0) {
    return -1;
  }
  if (holds) {
    printError("stub '%s' already holds a version section: it is a package, not a bare stub\n", parts.stubPath.c_str());
    return -1;
  }
  return 0;
}

// A descriptor closed on every way out of the scope; files written through it were
// synced before, so the close has nothing left to lose.
struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) {
      (void)close(fd);
    }
  }
};

// Opens the --zip archive once: it is checked and copied through that one descriptor, so
// the bytes checked are the bytes packed. Without blocking, so that a FIFO is refused
// as not a regular file instead of holding the run.
int openGivenArchive(const std::string& path, OpenFile& archive) {
  archive.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (archive.fd < 0) {
    printError("Cannot read %s '%s': %s\n", path.c_str(), path.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

int checkArchive(PackageParts& parts, const char* label, std::vector<ArchiveEntry>& entries) {
  struct stat status;
  if (fstat(parts.archiveFd, &status) != 0) {
    printError("Cannot read %s '%s': %s\n", label, parts.archivePath.c_str(), std::strerror(errno));
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    printError("%s '%s' is not a regular file\n", label, parts.archivePath.c_str());
    return -1;
  }
  parts.archiveSize = status.st_size;
  if (parts.archiveSize > MAX_ARCHIVE_SIZE) {
    printError("archive '%s' is %lld bytes; a package holds archives below 4 GiB only\n", label,
               static_cast<long long>(parts.archiveSize));
    return -1;
  }
  ReadFile archive = readerOfDescriptor(parts.archiveFd);
  if (!archive) {
    printError("Cannot open archive '%s': %s\n", label, std::strerror(errno));
    return -1;
  }
  if (!endsWithEndOfCentralDirectory(archive.get(), 0, parts.archiveSize)) {
    printError("'%s' is not a ZIP archive: it does not end in an end-of-central-directory record\n", label);
    return -1;
  }
  archive.reset();
  // The reader takes a path: this one leads to the descriptor's file, whatever its name
  // leads to by now.
  return readZipFileEntries(descriptorPath(parts.archiveFd), label, entries);
}

// True when `path` names the very file open as `fd`.
bool namesOpenFile(const std::string& path, int fd) {
  struct stat named, opened;
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// Renames the finished package into place, provided its temporary name still leads to
// it: in a directory others may write to, that name may by now hold another user's file,
// which must not become the package. What was checked and signed is the descriptor's.
int putInPlace(int packageFd, const std::string& packagePath, const std::string& outputPath) {
  if (!namesOpenFile(packagePath, packageFd)) {
    keepTempFile(packagePath);  // what lies there now is not ours to remove
    printError("Cannot put the package in place as '%s': its temporary file '%s' was replaced by another file\n",
               outputPath.c_str(), packagePath.c_str());
    return -1;
  }
  if (std::rename(packagePath.c_str(), outputPath.c_str()) != 0) {
    printError("Cannot put the package in place as '%s': %s\n", outputPath.c_str(), std::strerror(errno));
    return -1;
  }
  keepTempFile(packagePath);
  if (!namesOpenFile(outputPath, packageFd)) {
    printError(
        "'%s' is not the package that was written: its temporary file was replaced while it was put in "
        "place\n",
        outputPath.c_str());
    return -1;
  }
  return 0;
}

std::string besideTarget(const std::string& target, const char* suffix) {
  std::string::size_type slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + (directory == "/" ? "." : "/.") + base + suffix + "-XXXXXX";
}

void printEntryLines(const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& entry : entries) {
    printPlain("%s: %llu bytes, %llu in the archive\n", visibleText(entry.name).c_str(),
               static_cast<unsigned long long>(entry.size), static_cast<unsigned long long>(entry.compressedSize));
  }
}

// Adds the file at `path`, if there is one, to the files the payload walk passes over.
void leaveOutOfWalk(const std::string& path, DirArchiveOptions& dirOptions) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    dirOptions.leaveOut.push_back({status.st_dev, status.st_ino});
  }
}

void leaveOpenFileOutOfWalk(int fd, DirArchiveOptions& dirOptions) {
  struct stat status;
  if (fstat(fd, &status) == 0) {
    dirOptions.leaveOut.push_back({status.st_dev, status.st_ino});
  }
}

// The texts given on the command line, before any file is read: each template fits its
// field, the label shows as given, and no placeholder is joined to other text.
//  0: fine. -1: refused; a message written for each template at fault.
int checkCommandLineTexts(const CreateOptions& options) {
  if (!checkCommandText("--cmd", options.commandTemplate, false) ||
      (options.extraToolGiven && !checkCommandText("--extra-tool", options.extraToolCommand, false)) ||
      (options.labelGiven && !checkLabelText(options.label))) {
    return -1;
  }
  bool bare = checkPlaceholdersBare("--cmd", options.commandTemplate, true);
  if (options.extraToolGiven) {
    bare = checkPlaceholdersBare("--extra-tool", options.extraToolCommand, false) && bare;
  }
  return bare ? 0 : -1;
}

// Sets `parts.stubPath` to the stub given, or to the installed one when none is.
//  0: set. -1: none given and none installed; one message written.
int findStub(const CreateOptions& options, PackageParts& parts) {
  parts.stubPath = options.stubPath;
  if (parts.stubPath.empty()) {
    parts.stubPath = installedStubPath();
    if (parts.stubPath.empty() || access(parts.stubPath.c_str(), F_OK) != 0) {
      printError("No --stub given and no installed stub found at '%s'\n", parts.stubPath.c_str());
      return -1;
    }
  }
  return 0;
}

// The stub, the output's path and the stub's trust in the signer, checked before the
// payload is read: a release the stub would refuse is refused here. Fills the parts of
// `parts` that come from the options and the stub.
//  0: fine. -1: refused; one message written.
int checkStubAndOutput(const CreateOptions& options, const SecretKey& signingKey, PackageParts& parts) {
  parts.commandTemplate = options.commandTemplate;
  parts.extraToolGiven = options.extraToolGiven;
  parts.extraToolCommand = options.extraToolCommand;
  if (findStub(options, parts) != 0 || checkStub(parts) != 0 ||
      checkOutputPath(options.outputPath, {{"--stub", parts.stubPath},
                                           {"--zip", options.zipPath},
                                           {"--ca-bundle", options.caBundle},
                                           {"--sign", options.signingKeyPath}}) != 0) {
    return -1;
  }
  bool stubWarned = false;
  if (checkStubTrustsSigner(parts.stubPath, options.signGiven, options.signingKeyPath, signingKey,
                            !options.quiet || options.strict, stubWarned) != 0) {
    return -1;
  }
  if (stubWarned && options.strict) {
    printError("--strict: 1 warning above, so no package was written\n");
    return -1;
  }
  return 0;
}

// Builds the --dir archive into a temporary file beside the output, open as `archive`;
// `parts.archivePath` names it. 0: built. -1: one message written.
int buildDirectoryArchive(const CreateOptions& options, Progress* watched, PackageParts& parts, OpenFile& archive) {
  DirArchiveOptions dirOptions;
  dirOptions.payloadDir = options.payloadDir;
  dirOptions.caBundle = options.caBundle;
  dirOptions.progress = watched;
  dirOptions.threads = options.threads;
  dirOptions.compression = options.compression;
  if (readSourceDateEpoch(dirOptions) != 0) {
    return -1;
  }
  archive.fd = makeTempFile(besideTarget(options.outputPath, ".zip"), options.outputPath, parts.archivePath);
  if (archive.fd < 0) {
    return -1;
  }
  // The output may lie inside the payload: neither the archive being built nor the
  // package it replaces belongs in it, nor the key that signs it, kept beside the
  // sources it signs.
  leaveOpenFileOutOfWalk(archive.fd, dirOptions);
  leaveOutOfWalk(options.outputPath, dirOptions);
  if (options.signGiven) {
    leaveOutOfWalk(options.signingKeyPath, dirOptions);
  }
  return writeDirectoryArchive(dirOptions, archive.fd, parts.archivePath);
}

// The archive the package holds, open as `archive` and as `parts.archiveFd`: the --zip
// one as given, or the one built from --dir. `label` names it in the checks' messages.
//  0: open. -1: one message written.
int buildArchive(const CreateOptions& options, Progress* watched, PackageParts& parts, OpenFile& archive,
                 std::string& label) {
  if (options.payloadDir.empty()) {
    label = options.zipPath;
    parts.archivePath = options.zipPath;
    if (openGivenArchive(options.zipPath, archive) != 0) {
      return -1;
    }
  } else {
    if (buildDirectoryArchive(options, watched, parts, archive) != 0) {
      return -1;
    }
    label = "archive built from " + options.payloadDir;
  }
  parts.archiveFd = archive.fd;
  return 0;
}

// The refusals of the archive's entries: a package the stub would not run as its maker
// meant is not written. 0: fine, `entries` read. -1: one message written (or one per
// refused entry, up to a few).
int checkArchiveEntries(const CreateOptions& options, PackageParts& parts, const std::string& label,
                        std::vector<ArchiveEntry>& entries) {
  const bool archiveGiven = options.payloadDir.empty();
  if (checkArchive(parts, label.c_str(), entries) != 0 ||
      !checkCaBundle(parts.commandTemplate, entries, archiveGiven) || !checkEntriesUnpackable(entries) ||
      !checkEntriesKept(entries) || !checkProgramMode(parts.commandTemplate, entries) ||
      (archiveGiven && !checkNoSecretKeyEntries(descriptorPath(parts.archiveFd), label, entries))) {
    return -1;
  }
  return 0;
}

// The warnings about the package, and with -v its entries.
//  0: go on. -1: --strict and a warning written, with the line that refuses the package.
int warnAboutEntries(const CreateOptions& options, const PackageParts& parts,
                     const std::vector<ArchiveEntry>& entries) {
  // Under --strict the warnings are errors, so -q shows them too.
  if (!options.quiet || options.strict) {
    int warnings = warnAboutPackage(parts.commandTemplate, parts.extraToolGiven, parts.extraToolCommand, entries);
    if (options.strict && warnings > 0) {
      printError("--strict: %d warning%s above, so no package was written\n", warnings, warnings == 1 ? "" : "s");
      return -1;
    }
  }
  if (options.verbose) {
    printEntryLines(entries);
  }
  return 0;
}

// Writes the package into a temporary file beside the output, open as `package` and
// named `packagePath`, and reads it back as the stub would; the label, if any, is placed
// in the archive's end record first.
//  0: written and read back. -1: one message written.
int writePackage(const CreateOptions& options, PackageParts& parts, Progress* watched, OpenFile& package,
                 std::string& packagePath) {
  if (options.labelGiven && placeLabel(parts, options.label) != 0) {
    return -1;
  }
  package.fd = makeTempFile(besideTarget(options.outputPath, ""), options.outputPath, packagePath);
  if (package.fd < 0) {
    return -1;
  }
  startProgress(watched, "writing " + options.outputPath,
                static_cast<std::uint64_t>(parts.stubSize) + static_cast<std::uint64_t>(parts.archiveSize));
  if (writePackageFile(parts, package.fd, packagePath, watched) != 0) {
    return -1;
  }
  finishProgress(watched);
  return checkPackageReadsBack(parts, package.fd, packagePath);
}

// Signs the written package when --sign says so and renames it into place as the output.
//  0: in place. -1: one message written.
int signAndPlace(const CreateOptions& options, const SecretKey& signingKey, int packageFd,
                 const std::string& packagePath) {
  // The block goes after the trailer, where a stub without keys takes it for trailing
  // bytes; writePackage read it back as such a stub reads it.
  if (options.signGiven && signPackageFile(packageFd, packagePath, signingKey) != 0) {
    return -1;
  }
  return putInPlace(packageFd, packagePath, options.outputPath);
}

// Checks, builds the archive, checks it, writes the package and signs it, in that order:
// each step runs only when those before it passed. 0: the package is in place. -1: one
// message written by the step that failed.
int create(const CreateOptions& options) {
  // Read first: a key that is refused must not cost a whole package's writing.
  SecretKey signingKey;
  if (options.signGiven && readSecretKeyFile(options.signingKeyPath, signingKey) != 0) {
    return -1;
  }
  PackageParts parts;
  if (checkCommandLineTexts(options) != 0 || checkStubAndOutput(options, signingKey, parts) != 0) {
    return -1;
  }
  // A quiet run passes no progress on, and a verbose one has its lines per entry.
  Progress progress;
  Progress* watched = options.quiet || options.verbose ? nullptr : &progress;
  OpenFile archive;
  std::string label;
  std::vector<ArchiveEntry> entries;
  if (buildArchive(options, watched, parts, archive, label) != 0 ||
      checkArchiveEntries(options, parts, label, entries) != 0 || warnAboutEntries(options, parts, entries) != 0) {
    return -1;
  }
  OpenFile package;
  std::string packagePath;
  if (writePackage(options, parts, watched, package, packagePath) != 0) {
    return -1;
  }
  return signAndPlace(options, signingKey, package.fd, packagePath);
}

}  // namespace

int runCreate(int argc, char** argv, int first) {
  CreateOptions options;
  if (parseCreateOptions(argc, argv, first, options) != 0) {
    printShortUsage("create");
    return USAGE_STATUS;
  }
  if (options.helpRequested) {
    printCreateHelp();
    return 0;
  }
  int result = create(options);
  removeTempFiles();
  return result == 0 ? 0 : 1;
}
