#include "launcher/run_sequence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "command/command_runner.h"
#include "command/command_values.h"
#include "common/exit_status.h"
#include "common/messages.h"
#include "common/owned_descriptor.h"
#include "common/termination.h"
#include "extract/extract_archive.h"
#include "launcher/command_line.h"
#include "launcher/fault_hints.h"
#include "launcher/launch_context.h"
#include "launcher/launch_options.h"
#include "launcher/open_file_limit.h"
#include "launcher/options_help.h"
#include "launcher/package_look.h"
#include "launcher/run_policy.h"
#include "package/carve_archive.h"
#include "package/package_info.h"
#include "setup/trusted_path.h"
#include "setup/work_dir.h"

namespace {

// The variables the commands get beside TEMP: the start directory exactly as the stub
// found it, and the package's absolute path as the stub opened it.
constexpr char START_DIR_VARIABLE[] = "SFX_START_DIR";
constexpr char PACKAGE_VARIABLE[] = "SFX_PACKAGE";

// The directory the run removes at its end, whose processes a command may not leave
// running: the work directory holding `extractionDir` when that is the run's own, else
// the extraction directory alone.
std::string removedDirectory(const std::string& extractionDir, bool extractDirGiven) {
  if (extractDirGiven) {
    return extractionDir;
  }
  const std::string::size_type slash = extractionDir.rfind('/');
  return slash == std::string::npos || slash == 0 ? extractionDir : extractionDir.substr(0, slash);
}

// 128 + the termination signal once one has arrived, 0 before. The phases ask between
// steps: a run asked to end skips what is left and goes to its finish.
int terminationStatus() {
  const int signalNumber = pendingTerminationSignal();
  return signalNumber == 0 ? 0 : SIGNAL_STATUS_BASE + signalNumber;
}

// Everything one run holds once the working directory is settled.
struct Run {
  LaunchOptions options;
  PackageInfo info;
  HandedOnArguments handedOn;
  std::string tempRoot;
  std::string workDir;
  std::string extractionDir;
  ExtractionDirClaim claim;  // with --sfx-extract-dir
  // Which directory --sfx-extract-dir named once it was checked: the finish removes
  // nothing by name from any other, such as one mounted on it since.
  dev_t givenDevice = 0;
  ino_t givenInode = 0;
  // The extraction directory once an unpacking has entered it: the commands start there.
  OwnedDescriptor extractionDirEntered;
  PackageCarver carve = carveArchiveAhead;
  RunSettings settings;  // decided once, before anything is carved
};

// The extraction directory's contents are removed at the end, so a base name that makes it
// the working directory itself or its parent would take those with it.
bool isUsableBaseName(const std::string& baseName) {
  return !baseName.empty() && baseName != "." && baseName != "..";
}

// A run asked to end says nothing of its own, but closes the "Extracting to ..." line
// that an extract-only run has left open.
int endedBySignal(const LaunchOptions& options, int terminated) {
  if (options.extractOnly) {
    printPlain("\n");
  }
  return terminated;
}

// The fresh temporary directory holds nothing but what the run makes. A given directory
// may hold anything: the run takes nothing of what stands there before, and checks both
// names it will create before it writes either. 0, or -1 after the message.
int takeExtractionDir(Run& run) {
  if (run.options.extractDirGiven) {
    if (checkArchiveFileFree(run.workDir) != 0) {
      return -1;
    }
    if (claimExtractionDir(run.extractionDir, run.claim) != 0) {
      printUnwritableHint(run.workDir);
      return -1;
    }
    return 0;
  }
  int created = makeDir(run.extractionDir);
  if (created != 0) {
    printError("Failed to create directory %s: %s\n", run.extractionDir.c_str(), strerror(created));
    printUnwritableHint(run.workDir);
    return -1;
  }
  return 0;
}

// A run goes on from a step that returns this; any other value is the run's status.
constexpr int GO_ON = -1;

// After carving or unpacking failed: the hints of a file system the run could not write.
void printRoomHints(const Run& run) {
  printSpaceHint(OWN_IMAGE_PATH, run.workDir, run.info, run.extractionDir);
  printUnwritableHint(run.workDir);
}

// A package whose archive could not be carved or copied whole: the run's status. The
// leading line end closes an open "Extracting to ..." line.
int failedToParse(const Run& run) {
  // fixed wording (common/messages.h)
  printPlainError("\n-E- Failed to parse file\n");
  printCutShortHint(run.options.ownPath, run.info);
  printRoomHints(run);
  return STUB_FAILURE;
}

// What the carving's result means for the run: GO_ON, or its status.
int afterCarving(const Run& run, CarveOutcome carved) {
  // A copy cut short by a signal is no damaged package: no message for it.
  if (int terminated = terminationStatus()) {
    return endedBySignal(run.options, terminated);
  }
  switch (carved) {
    case CarveOutcome::CARVED:
      return GO_ON;
    case CarveOutcome::REFUSED:
      // Its one line said why the signature was refused: no summary after it, and no hint
      // about space, which has nothing to do with it.
      if (run.options.extractOnly) {
        printPlain("\n");
      }
      return STUB_FAILURE;
    case CarveOutcome::FAILED:
      return failedToParse(run);
  }
  return STUB_FAILURE;
}

// Once an unpacking has entered the extraction directory the stub stands in it too, where
// its commands start (through the descriptor): standing in its start directory instead,
// it would keep a file system there busy that a command may mean to unmount. The finish
// returns to the start directory before the clean-up.
void standInExtractionDir(const Run& run) {
  if (run.extractionDirEntered.fd >= 0) {
    (void)fchdir(run.extractionDirEntered.fd);  // the commands start there whatever this gives
  }
}

// Unpacks the carved archive, and ends its copy if one still runs: GO_ON, or the run's
// status.
int unpackArchive(Run& run) {
  OwnedDescriptor& entered = run.extractionDirEntered;
  ExtractOutcome extracted = run.info.copy
                                 ? extractArchive(run.info.archivePath, run.extractionDir, entered, run.settings,
                                                  &run.info.copy->arrival, run.info.copy->archive)
                                 : extractArchive(run.info.archivePath, run.extractionDir, entered, run.settings);
  // A copy still under way when the unpacking began ends before its result counts: the
  // unpacking said nothing, and undid everything, if it did not arrive whole.
  CopyOutcome copied = finishArchiveCopy(run.info);
  if (copied == CopyOutcome::GAVE_WAY && terminationStatus() == 0) {
    // Its files took the room the copy needed; now the archive is whole, as it would have
    // been had it been copied first, and the unpacking runs as it would have then.
    copied = CopyOutcome::COPIED;
    extracted = extractArchive(run.info.archivePath, run.extractionDir, entered, run.settings);
  }
  standInExtractionDir(run);
  if (int terminated = terminationStatus()) {
    return endedBySignal(run.options, terminated);
  }
  switch (copied) {
    case CopyOutcome::COPIED:
      break;
    case CopyOutcome::GAVE_WAY:  // only with a signal, which ended it above
    case CopyOutcome::FAILED:
      return failedToParse(run);
  }
  switch (extracted) {
    case ExtractOutcome::EXTRACTED:
      return GO_ON;
    case ExtractOutcome::CANNOT_ENTER:
      return CANNOT_ENTER_STATUS;
    case ExtractOutcome::FAILED:
      // fixed wording (common/messages.h)
      printError("No valid attachment found\n");
      printDamageHint(run.info, run.workDir);
      printRoomHints(run);
      return STUB_FAILURE;
  }
  return STUB_FAILURE;
}

// The main command, then the extra-tool commands: the run's status.
int runCommands(Run& run) {
  const LaunchOptions& options = run.options;
  // The program learns where it was started from and which file it came in without
  // parsing %current-dir%: both commands inherit these.
  if (setEnvVar("TEMP", run.tempRoot) != 0 || setEnvVar(START_DIR_VARIABLE, options.startDir) != 0 ||
      setEnvVar(PACKAGE_VARIABLE, options.ownPath) != 0) {
    printError("Failed to set environment variable\n");
    return STUB_FAILURE;
  }
  if (options.versionRequested) {
    printVersionLine();
  }
  const CommandValues values = commandValues(run.handedOn, options, run.extractionDir);
  const int startIn = run.extractionDirEntered.fd;
  int status = runMainCommand(run.info.commandTemplate, values,
                              removedDirectory(run.extractionDir, options.extractDirGiven), startIn);
  if (status == COMMAND_NOT_EXECUTABLE) {
    printNoexecHint(run.extractionDir);
  }
  // The command got the signal too and has ended; its own status does not count then.
  if (int terminated = terminationStatus()) {
    return terminated;
  }
  if (options.helpRequested && !options.versionRequested) {
    printOptionsHelp();
  }
  if (status == 0 && !run.info.extraToolCommands.empty() && !options.helpRequested && !options.versionRequested) {
    status = runExtraToolCommands(run.info.extraToolCommands, values,
                                  removedDirectory(run.extractionDir, options.extractDirGiven), startIn);
  }
  if (int terminated = terminationStatus()) {
    return terminated;
  }
  return status;
}

// From the creation of the extraction directory to the last command: the run's status.
int runFromExtractionDir(Run& run) {
  if (int terminated = terminationStatus()) {
    return terminated;
  }
  if (takeExtractionDir(run) != 0) {
    return STUB_FAILURE;
  }
  if (run.options.extractOnly) {
    printPlain("Extracting to %s ...", run.extractionDir.c_str());
  }
  const CarveOutcome carved = run.carve(OWN_IMAGE_PATH, run.options.ownPath, run.workDir, run.info, run.settings);
  int status = afterCarving(run, carved);
  if (status != GO_ON) {
    return status;
  }
  status = unpackArchive(run);
  if (status != GO_ON) {
    return status;
  }
  if (run.options.extractOnly) {
    printPlain(" Done\n");
    return 0;
  }
  return runCommands(run);
}

// Removal results are ignored: a leftover must not change the run's status.
void cleanUp(Run& run) {
  // A run that ended before its unpacking (a signal) stops its copy before removing it.
  (void)finishArchiveCopy(run.info);
  if (!run.options.extractDirGiven) {
    removeTree(run.workDir);
    return;
  }
  if (!run.info.archiveWritten && !run.claim.created && !run.claim.adopted) {
    return;
  }
  const int given = openGivenDir(run.workDir, run.givenDevice, run.givenInode);
  if (given < 0) {
    return;
  }
  if (run.info.archiveWritten) {
    (void)removeFileAt(given, ARCHIVE_FILE_NAME, run.info.archivePath);
  }
  (void)close(given);  // an O_PATH descriptor: nothing to lose
  // The given directory stays, and so does every entry that stood in it before.
  releaseExtractionDir(run.extractionDir, run.claim, run.info.archiveWritten, run.options.extractOnly);
}

}  // namespace

// What ends the stub when the C++ library throws (out of memory, or a bad index): the
// stub is built without exceptions, so nothing catches it. In place of the library's
// own handler, which names the exception's type through a demangler that would put
// 50 KB into every package; it aborts, as that handler does after its line.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  static const char line[] = "-E- Internal error: the C++ library raised an exception\n";
  (void)write(STDERR_FILENO, line, sizeof line - 1);  // nothing is left to report a failed write to
  std::abort();
}
}  // namespace __gnu_cxx

namespace {

// The name argv[0] gave, for the messages about it.
const char* programName(int argc, const char* const* argv) {
  return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

// The extraction directory's base name, from the program's name: 0, or -1 after the
// message when it names no directory the run could make and remove.
int settleBaseName(int argc, const char* const* argv, LaunchOptions& options) {
  if (!isUsableBaseName(options.baseName)) {
    printError("Program name '%s' gives no usable name for the extraction directory\n", programName(argc, argv));
    return -1;
  }
  if (options.extractDirGiven && options.extractDir == ".") {
    options.baseName += "-dir";
  }
  // The extraction directory and the archive file lie side by side in the working
  // directory; under one name, neither could be made.
  if (options.baseName == ARCHIVE_FILE_NAME) {
    printError("Program name '%s' gives the extraction directory the archive's name, %s; rename the package\n",
               programName(argc, argv), ARCHIVE_FILE_NAME);
    return -1;
  }
  return 0;
}

// The working directory made or taken, checked and made absolute, and the extraction
// directory's path in it: 0, or -1 after the messages.
int settleWorkDir(Run& run) {
  if (prepareWorkDir(run.options.extractDirGiven, run.options.extractDir, run.tempRoot, run.workDir) != 0) {
    if (!run.options.extractDirGiven) {
      printUnwritableHint(run.tempRoot);  // the root of the temporary directory it tried to make
    }
    printInfo("Please consider using the following options:\n");
    printOptionsHelp();
    if (run.options.versionRequested) {
      printVersionLine();
    }
    return -1;
  }
  // The commands reach the extracted program by this path: nobody else may change it.
  // It is checked as typed, a relative one from the start directory, so that every link
  // on the text counts; only once nobody else can change where it leads is it resolved.
  TrustedPathEnd trusted;
  if (run.options.extractDirGiven &&
      checkTrustedPath(run.workDir[0] == '/' ? run.workDir : run.options.startDir + "/" + run.workDir, trusted) != 0) {
    return -1;
  }
  // Through a link on /proc the path names another directory to the commands' shell, or
  // none: they, and TEMP, get the directory it named to the stub.
  if (trusted.throughProcessLink) {
    run.workDir = trusted.resolved;
    run.tempRoot = trusted.resolved;
  }
  run.workDir = absolutePath(run.workDir);
  struct stat given;
  if (run.options.extractDirGiven && stat(run.workDir.c_str(), &given) == 0) {
    run.givenDevice = given.st_dev;
    run.givenInode = given.st_ino;
  }
  run.extractionDir = run.workDir + "/" + run.options.baseName;
  return 0;
}

// The run's finish, whatever ended it: back in the start directory, what the run made
// removed, and the status, a termination signal's once one came.
int finishRun(Run& run, int exitStatus) {
  // The process must stand outside what it removes (see standInExtractionDir).
  if (chdir(run.options.startDir.c_str()) != 0) {
    printError("Failed to change directory.\n");
    exitStatus = RETURN_FAILURE;
  }
  cleanUp(run);
  const int terminated = terminationStatus();
  if (terminated != 0 && exitStatus != RETURN_FAILURE) {
    exitStatus = terminated;
  }
  return exitStatus;
}

}  // namespace

int runPackage(int argc, const char* const* argv, PackageCarver carve, PackageSignatureCheck checkSignature) {
  // Before anything is made: a run that could not remove it must not make it.
  if (checkOpenFileLimit() != 0) {
    return STUB_FAILURE;
  }
  Run run;
  run.carve = carve;
  run.settings = decideRunSettings();
  // From here on SIGTERM, SIGHUP, SIGINT and SIGQUIT only ask the run to end: the phases
  // check between steps and the run ends through its finish, so what it made goes.
  if (installTerminationHandlers() != 0 || captureLaunchContext(run.options) != 0) {
    return STUB_FAILURE;
  }
  run.info.archiveWritten = false;
  if (parseCommandLine(argc, argv, run.handedOn, run.options) != 0) {
    return STUB_FAILURE;
  }
  // A package asked about is only read: nothing is made, nothing runs, nothing is written.
  if (isLookOnly(run.options)) {
    return lookAtPackage(run.options, checkSignature, run.settings);
  }
  if (settleBaseName(argc, argv, run.options) != 0 || settleWorkDir(run) != 0) {
    return STUB_FAILURE;
  }
  return finishRun(run, runFromExtractionDir(run));
}
