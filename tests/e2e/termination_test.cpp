// Real signals sent to a running stub. SIGTERM and SIGHUP end a run in any phase through
// its finish: every process of a running command gets the same signal, the stub waits
// for all of them, cleans up and ends with 128 + the signal. SIGINT and SIGQUIT do the
// same while no command runs; while one runs, the stub ignores them and the command's
// status counts. No process of a test's package may outlive the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

// Says where it runs, then waits until the test lets it go ("$1.go") and ends with 7.
const char WAITER[] =
    "#!/bin/sh\n"
    "echo $$ >\"$1.pid\"\n"
    "pwd >\"$1.part\" && mv \"$1.part\" \"$1\"\n"
    "while [ ! -e \"$1.go\" ]; do sleep 0.02; done\n"
    "exit 7\n";

// The program of the signal cases: traps SIGTERM and SIGHUP, waits for a child and says
// what it got. $1 is its marker (default: "where" in its directory), $2 how long its
// SIGTERM trap takes, $3 "helpers" to start two more processes first: one in a session of
// its own, and one that ignores SIGTERM. Every process appends its PID to "$1.pids".
const char TRAPPER[] =
    "#!/bin/sh\n"
    "m=${1:-$PWD/where}\n"
    "trap 'if [ -n \"$2\" ]; then sleep \"$2\"; fi; echo got TERM; exit 7' TERM\n"
    "trap 'echo got HUP; exit 7' HUP\n"
    "if [ \"$3\" = helpers ]; then\n"
    "  setsid sh -c 'trap \"echo session got TERM; exit 0\" TERM; sleep 30 & echo $$ $! >>\"$1.pids\";"
    " : >\"$1.session\"; wait' sh \"$m\" &\n"
    "  sh -c 'trap \"\" TERM; echo $$ >>\"$1.pids\"; : >\"$1.ignorer\"; exec sleep 300' sh \"$m\" &\n"
    "  while [ ! -e \"$m.session\" ] || [ ! -e \"$m.ignorer\" ]; do sleep 0.01; done\n"
    "fi\n"
    "sleep 30 &\n"
    "echo $$ $! >>\"$m.pids\"\n"
    "pwd >\"$m.part\" && mv \"$m.part\" \"$m\"\n"
    "wait\n"
    "echo finished\n";

// The PIDs a package's scripts appended to `file`.
std::vector<pid_t> recordedPids(const std::string& file) {
  std::vector<pid_t> pids;
  std::istringstream words(readFile(file));
  for (long pid; words >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// The temporary directory that held `extractionDir` went with the run.
void expectTemporaryDirRemoved(const std::string& extractionDir) {
  const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
  EXPECT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << extractionDir;
  EXPECT_FALSE(pathExists(workDir)) << "left behind";
}

void expectAllEnded(const std::string& pidFile) {
  const std::vector<pid_t> pids = recordedPids(pidFile);
  EXPECT_FALSE(pids.empty()) << pidFile;
  for (pid_t pid : pids) EXPECT_FALSE(processExists(pid)) << "process " << pid << " outlived the stub";
}

// A stub started as from an interactive shell: it leads a session of its own whose
// controlling terminal is a fresh pseudo-terminal, so it is in the terminal's foreground
// process group. The test types through `master` and reads what the terminal shows.
struct TerminalRun {
  pid_t pid = -1;
  int master = -1;
  std::string shown;
};

TerminalRun startOnTerminal(const std::string& program, const std::vector<std::string>& arguments) {
  TerminalRun run;
  run.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (run.master < 0 || grantpt(run.master) != 0 || unlockpt(run.master) != 0) return run;
  const std::string terminal = ptsname(run.master);
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  run.pid = fork();
  if (run.pid == 0) {
    // Opened by a session leader without a terminal, it becomes the controlling one.
    if (setsid() < 0) _exit(125);
    const int slave = open(terminal.c_str(), O_RDWR);
    if (slave < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) _exit(125);
    // Dispositions of valid signals: these cannot fail.
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGQUIT, SIG_DFL);
    (void)signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    _exit(126);
  }
  return run;
}

// Reads what the terminal shows until `text` has appeared (true) or the other side has
// closed it or a generous minute has passed (false).
bool readUntil(TerminalRun& run, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (run.shown.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct pollfd ready = {run.master, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t count = read(run.master, buffer, sizeof buffer);
    if (count <= 0) return false;  // EIO: every process has closed the terminal
    run.shown.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

// Reads to the end, then collects the stub's status.
ProcessResult finishOnTerminal(TerminalRun& run) {
  (void)readUntil(run, std::string(1, '\0'));  // never shown: reads until the terminal is closed
  ProcessResult result;
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  result.out = run.shown;
  (void)close(run.master);
  return result;
}

class TerminationTest : public ScratchDirTest {
 protected:
  void TearDown() override {
    // Whatever still runs from this test's directories is a failure, and is ended here,
    // so that one failure leaves nothing polling for good.
    std::vector<std::string> places = runDirs;
    places.push_back(scratch);
    for (const std::string& place : places) {
      for (pid_t pid : processesInvolving(place)) {
        ADD_FAILURE() << "process " << pid << " of " << place << " outlived the test";
        (void)kill(pid, SIGKILL);
      }
    }
    ScratchDirTest::TearDown();
  }

  // In a process group of its own when `ownGroup`, so that the test can signal the group.
  RunningProcess startWaiter(bool ownGroup = false) {
    writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("waiter.sh", WAITER, 0100755)}), "waiter.sh %argv%");
    ProcessOptions options;
    options.ownProcessGroup = ownGroup;
    return startProcess(path("pkg"), {path("where")}, path("out"), path("err"), options);
  }

  // The extraction directory the waiting command reported, noted for the check at the end.
  std::string reportedExtractionDir(const std::string& marker) {
    std::string dir = readFile(marker);
    dir = dir.substr(0, dir.find('\n'));
    runDirs.push_back(dir);
    return dir;
  }

  std::vector<std::string> runDirs;
};

}  // namespace

TEST_F(TerminationTest, TermAndHangupDuringTheCommandReachItAndCleanUp) {
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    RunningProcess stub = startWaiter();
    ASSERT_TRUE(waitForPath(path("where"), 60, stub)) << readFile(path("err"));
    const std::string extractionDir = reportedExtractionDir(path("where"));
    const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
    ASSERT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << workDir;
    ASSERT_EQ(kill(stub.pid, signalNumber), 0);
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.out << result.err;
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_FALSE(pathExists(workDir)) << "left behind";
    expectAllEnded(path("where.pid"));
    for (const char* name : {"where", "where.pid", "out", "err"}) (void)unlink(path(name).c_str());
  }
}

// Sent to the stub alone while its command runs, an interrupt or a quit does not end the
// stub: it waits for the command, ends with the command's status and cleans up. Sent to
// the whole process group, as a terminal does, it ends the command too, and the stub
// still cleans up and ends with the shell's status.
TEST_F(TerminationTest, InterruptAndQuitDuringTheCommandAreIgnored) {
  struct Case {
    int signalNumber;
    bool wholeGroup;
    int status;
  };
  for (Case c : {Case{SIGINT, false, 7}, Case{SIGQUIT, false, 7}, Case{SIGINT, true, 128 + SIGINT}}) {
    SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.wholeGroup ? " to the whole group" : " to the stub"));
    RunningProcess stub = startWaiter(c.wholeGroup);
    ASSERT_TRUE(waitForPath(path("where"), 60, stub)) << readFile(path("err"));
    const std::string extractionDir = reportedExtractionDir(path("where"));
    const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
    // Ignored by the stub, so dropped as it is sent, and fatal to a command that does not
    // catch it as it is sent: the command can be let go at once.
    ASSERT_EQ(kill(c.wholeGroup ? -stub.pid : stub.pid, c.signalNumber), 0);
    writeFile(path("where.go"), "");
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, c.status) << result.out << result.err;
    EXPECT_EQ(result.termSignal, 0) << "the stub itself was ended";
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(pathExists(workDir)) << "left behind";
    expectAllEnded(path("where.pid"));
    for (const char* name : {"where", "where.pid", "where.go", "out", "err"}) (void)unlink(path(name).c_str());
  }
}

// The program traps the signal and is waiting for a child of its own when the stub is
// told to end: the signal reaches the program, its child, and processes it started in a
// session of their own; the stub waits for them all (a trap that takes two seconds gets
// them) before its finish removes the directory they run from. One that ignores SIGTERM
// is ended by SIGKILL after the grace. The extra-tool command is treated the same.
TEST_F(TerminationTest, TermAndHangupReachEveryProcessOfTheCommand) {
  struct Case {
    const char* name;
    int signalNumber;
    bool extraTool;           // the trapping program is the extra-tool command
    std::string trapSeconds;  // how long its SIGTERM trap takes
    bool helpers;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false, "", false, {"got TERM\n"}},
      {"SIGHUP", SIGHUP, false, "", false, {"got HUP\n"}},
      {"a trap that takes two seconds", SIGTERM, false, "2", false, {"got TERM\n"}},
      {"the extra-tool command", SIGTERM, true, "", false, {"got TERM\n"}},
      {"a session of its own, and SIGTERM ignored", SIGTERM, false, "", true, {"got TERM\n", "session got TERM\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ZipEntrySpec> entries = {fileEntry("trapper.sh", TRAPPER, 0100755),
                                               fileEntry("ok.sh", "#!/bin/sh\nexit 0\n", 0100755)};
    std::string marker = path("where");
    std::vector<std::string> arguments = {marker, c.trapSeconds, c.helpers ? "helpers" : ""};
    if (c.extraTool) {
      writePackage(path("pkg"), zipBytes(path("z.zip"), entries), "ok.sh", "trapper.sh");
      makeDirs(path("work"));
      marker = path("work/pkg/where");
      arguments = {"--sfx-extract-dir", path("work")};
    } else {
      writePackage(path("pkg"), zipBytes(path("z.zip"), entries), "trapper.sh %argv%");
    }
    RunningProcess stub = startProcess(path("pkg"), arguments, path("out"), path("err"));
    ASSERT_TRUE(waitForPath(marker, 60, stub)) << readFile(path("err"));
    const std::string extractionDir = reportedExtractionDir(marker);
    // Read now: the file lies in the extraction directory when the extra tool wrote it.
    const std::string pidFile = path("pids");
    writeFile(pidFile, readFile(marker + ".pids"));
    ASSERT_EQ(kill(stub.pid, c.signalNumber), 0);
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, 128 + c.signalNumber) << result.out << result.err;
    for (const std::string& line : c.said) EXPECT_TRUE(contains(result.out, line)) << result.out;
    EXPECT_FALSE(contains(result.out, "finished")) << result.out;
    expectAllEnded(pidFile);
    if (c.extraTool) {
      EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "left behind";
      removeScratchTree(path("work"));
    } else {
      expectTemporaryDirRemoved(extractionDir);
    }
    for (const char* name : {"where", "where.pids", "where.session", "where.ignorer", "pids", "out", "err"}) {
      (void)unlink(path(name).c_str());
    }
  }
}

// A command whose shell ends by itself may leave processes running, and they would run on
// from files about to be removed. One that ends by itself soon is given the time; one
// that does not is sent SIGTERM (it may clean up) after a grace; the stub's finish and
// status come after both are gone, and the status is still the command's own.
TEST_F(TerminationTest, WhatOutlivesTheShellIsWaitedForOrEnded) {
  const char program[] =
      "#!/bin/sh\n"
      "m=$1\n"
      "(sleep 1; echo late >>\"$m.log\") >/dev/null 2>&1 &\n"
      "echo $! >>\"$m.pids\"\n"
      "setsid sh -c 'trap \"echo left got TERM >>\\\"$1.log\\\"; exit 0\" TERM; sleep 300 & echo $$ $! >>\"$1.pids\";"
      " : >\"$1.ready\"; wait' sh \"$m\" >/dev/null 2>&1 &\n"
      "while [ ! -e \"$m.ready\" ]; do sleep 0.01; done\n"
      "echo \"pwd=$(pwd)\"\n"
      "exit 4\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("left.sh", program, 0100755)}), "left.sh %argv%");
  ProcessResult result = runProcess(path("pkg"), {path("m")});
  const std::string extractionDir = reportedDir(result.out);
  runDirs.push_back(extractionDir);
  EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
  EXPECT_EQ(readFile(path("m.log")), "late\nleft got TERM\n");
  expectAllEnded(path("m.pids"));
  expectTemporaryDirRemoved(extractionDir);
}

// A process the command starts away from the extraction directory on purpose, such as a
// service an installer starts, runs nothing that the run removes: the stub neither waits
// for it nor ends it, and ends with the command's status.
TEST_F(TerminationTest, ADaemonStartedElsewhereIsLeftRunning) {
  const char program[] =
      "#!/bin/sh\n"
      "(cd / && exec sleep 300) >/dev/null 2>&1 &\n"
      "echo $! >\"$1.daemon\"\n"
      "exit 3\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("starter.sh", program, 0100755)}),
               "starter.sh %argv%");
  ProcessResult result = runProcess(path("pkg"), {path("m")});
  EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
  const std::vector<pid_t> daemon = recordedPids(path("m.daemon"));
  ASSERT_EQ(daemon.size(), 1u);
  EXPECT_TRUE(processExists(daemon[0])) << "the daemon was ended";
  ASSERT_EQ(kill(daemon[0], SIGKILL), 0);
  // Not this test's child: init reaps it, soon but not at once.
  for (int i = 0; i < 500 && processExists(daemon[0]); ++i) usleep(10 * 1000);
  expectAllEnded(path("m.daemon"));
}

// A termination signal that the stub finds at the same wake as the end of the shell goes
// on only to what uses the extraction directory: the service the command started elsewhere
// runs on, whichever of the two the stub noticed first. The stub is held stopped while the
// shell ends and the signal comes, so that it sees both at once.
TEST_F(TerminationTest, ASignalThatComesAsTheShellEndsLeavesADaemonElsewhereRunning) {
  const char program[] =
      "#!/bin/sh\n"
      "(cd / && exec sleep 300) >/dev/null 2>&1 &\n"
      "echo $! >\"$1.daemon\"\n"
      "echo $$ >\"$1.shell\"\n"
      "while [ ! -e \"$1.go\" ]; do sleep 0.01; done\n"
      "exit 3\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("starter.sh", program, 0100755)}),
               "starter.sh %argv%");
  RunningProcess stub = startProcess(path("pkg"), {path("m")}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(path("m.shell"), 60, stub)) << readFile(path("err"));
  const pid_t shell = recordedPids(path("m.shell")).at(0);
  const std::vector<pid_t> daemon = recordedPids(path("m.daemon"));
  ASSERT_EQ(daemon.size(), 1u);
  ASSERT_EQ(kill(stub.pid, SIGSTOP), 0);
  writeFile(path("m.go"), "");
  // The program ends, then the shell that ran it, which waits for the stub to reap it; the
  // daemon, orphaned, has come to the stub too.
  const std::string children = "/proc/" + std::to_string(stub.pid) + "/task/" + std::to_string(stub.pid) + "/children";
  auto shellWaitsToBeReaped = [&]() {
    int exited = 0;
    for (pid_t pid : recordedPids(children)) {
      if (pid == daemon[0]) continue;
      if (processState(pid) != 'Z') return false;
      ++exited;
    }
    return processState(shell) == 0 && exited == 1;
  };
  for (int i = 0; i < 6000 && !shellWaitsToBeReaped(); ++i) usleep(10 * 1000);
  EXPECT_TRUE(shellWaitsToBeReaped()) << "the shell did not end";
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  ASSERT_EQ(kill(stub.pid, SIGCONT), 0);
  ProcessResult result = waitProcess(stub);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_TRUE(processExists(daemon[0])) << "the daemon was ended";
  if (processExists(daemon[0])) {
    ASSERT_EQ(kill(daemon[0], SIGKILL), 0);
  }
  for (int i = 0; i < 500 && processExists(daemon[0]); ++i) usleep(10 * 1000);
  expectAllEnded(path("m.daemon"));
}

// A program run from an interactive terminal reads it as it would without the stub, and
// a Ctrl-C typed there reaches it: the terminal's interrupt goes to the foreground process
// group, which the command shares with the stub. The stub lives on, waits for the program
// to finish its trap and ends with the shell's status (dash ends by the interrupt).
TEST_F(TerminationTest, ProgramOnTheTerminalReadsItAndGetsCtrlC) {
  const char program[] =
      "#!/bin/sh\n"
      "echo $$ >>\"$1.pids\"\n"
      "trap 'echo got INT; exit 5' INT\n"
      "printf 'name? '\n"
      "read name\n"
      "echo \"hello $name from $(pwd)\"\n"
      // Says it is ready from the child itself: an interrupt after that reaches the child
      // whether or not it has replaced itself with sleep yet.
      "sh -c 'echo ready; exec sleep 30'\n"
      "echo finished\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("ask.sh", program, 0100755)}), "ask.sh %argv%");
  TerminalRun run = startOnTerminal(path("pkg"), {path("ask")});
  ASSERT_GT(run.pid, 0) << "no pseudo-terminal";
  ASSERT_TRUE(readUntil(run, "name? ")) << run.shown;
  ASSERT_EQ(write(run.master, "Ann\n", 4), 4);
  ASSERT_TRUE(readUntil(run, "ready\r\n")) << run.shown;
  const std::string::size_type from = run.shown.find("hello Ann from ") + 15;
  const std::string extractionDir = run.shown.substr(from, run.shown.find('\r', from) - from);
  runDirs.push_back(extractionDir);
  ASSERT_EQ(write(run.master, "\x03", 1), 1);
  ProcessResult result = finishOnTerminal(run);
  EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.out;
  EXPECT_TRUE(contains(result.out, "got INT")) << result.out;
  EXPECT_FALSE(contains(result.out, "finished")) << result.out;
  expectAllEnded(path("ask.pids"));
  expectTemporaryDirRemoved(extractionDir);
}

// A payload big enough that extraction is still running when the signal comes: every
// one of the four ends the run at once, before any command. Under --sfx-extract-only the
// partly filled extraction directory stays, as after any failed extraction, which shows
// that the walk stopped early; archive.zip goes. Without it the directory goes too.
TEST_F(TerminationTest, AnySignalDuringExtractionEndsTheRunCleanly) {
  std::vector<ZipEntrySpec> entries = {fileEntry("report.sh", "#!/bin/sh\necho \"pwd=$(pwd)\"\n", 0100755)};
  const std::string block(8u << 20, '\0');
  for (int i = 0; i < 150; ++i) entries.push_back(fileEntry("part-" + std::to_string(i), block));
  writePackage(path("pkg"), zipBytes(path("z.zip"), entries), REPORT_COMMAND);
  struct Case {
    int signalNumber;
    bool extractOnly;
  };
  for (Case c : {Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGINT, true}, Case{SIGQUIT, true},
                 Case{SIGTERM, false}, Case{SIGINT, false}}) {
    SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.extractOnly ? ", extract only" : ""));
    makeDirs(path("work"));
    std::vector<std::string> arguments = {"--sfx-extract-dir", path("work")};
    if (c.extractOnly) arguments.push_back("--sfx-extract-only");
    RunningProcess stub = startProcess(path("pkg"), arguments, path("out"), path("err"));
    ASSERT_TRUE(waitForPath(path("work/pkg/part-1"), 60, stub)) << readFile(path("err"));
    ASSERT_EQ(kill(stub.pid, c.signalNumber), 0);
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, 128 + c.signalNumber) << result.out << result.err;
    EXPECT_FALSE(contains(result.out, "pwd=")) << "the command ran after the signal";
    EXPECT_FALSE(contains(result.err, "No valid attachment")) << "a signal is no damaged payload";
    if (c.extractOnly) {
      EXPECT_EQ(result.out, "Extracting to " + path("work") + "/pkg ...\n") << "the line must be closed";
      EXPECT_EQ(listDir(path("work")), std::vector<std::string>{"pkg"});
      EXPECT_FALSE(pathExists(path("work/pkg/part-100"))) << "extraction went on after the signal";
    } else {
      EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "left behind";
    }
    removeScratchTree(path("work"));
  }
}

// The same while the archive is being carved out of the package.
TEST_F(TerminationTest, TermDuringCarvingEndsTheRunCleanly) {
  const ZipEntrySpec stored = storedEntry("blob.bin", noiseBytes(96u << 20, 1));
  writePackage(path("pkg"), zipBytes(path("z.zip"), reportPayload({stored})), REPORT_COMMAND);
  makeDirs(path("work"));
  RunningProcess stub = startProcess(path("pkg"), {"--sfx-extract-dir", path("work")}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(path("work/archive.zip"), 60, stub)) << readFile(path("err"));
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  ProcessResult result = waitProcess(stub);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_FALSE(contains(result.out, "pwd="));
  EXPECT_EQ(listDir(path("work")), std::vector<std::string>{}) << "left behind";
}

// A reader that has gone away (a pager quit, "| head") closes the stub's standard
// output. Writing the extra-tool announcement there must not end the stub before its
// clean-up: the run goes on, the commands keep their usual signal handling.
TEST_F(TerminationTest, ClosedStandardOutputDoesNotEndTheRun) {
  const std::vector<ZipEntrySpec> entries = {
      fileEntry("main.sh", "#!/bin/sh\necho \"pwd=$(pwd)\" >&2\nsleep 0.2\n", 0100755),
      fileEntry("extra.sh", "#!/bin/sh\nexit 5\n", 0100755),
  };
  writePackage(path("pkg"), zipBytes(path("z.zip"), entries), "main.sh", "extra.sh");
  ProcessResult result =
      runProcess("/bin/sh", {"-c", "{ \"$1\"; echo \"stub=$?\" >&2; } | true", "sh", path("pkg")});
  const std::string extractionDir = reportedDir(result.err);
  const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
  ASSERT_EQ(workDir.rfind("/tmp/sfxter_", 0), 0u) << result.err;
  EXPECT_TRUE(contains(result.err, "stub=5\n")) << result.err;
  EXPECT_FALSE(pathExists(workDir)) << "left behind";
  (void)runProcess("/bin/rm", {"-rf", workDir});  // what a killed stub left
}
