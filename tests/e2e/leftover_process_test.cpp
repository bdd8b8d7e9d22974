// Processes a command leaves running when its shell has ended, in ways an ordinary
// package may well do: each of them runs something the run removes, so the stub must
// wait for it or end it before its finish. And a service one command started on purpose
// elsewhere is no process of a later command: a signal that ends the later one leaves it
// alone, as it leaves a daemon the running command itself detached away from the run.
// No process of a test's package may outlive the test.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/pid_bound.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

std::vector<pid_t> recordedPids(const std::string& file) {
  std::vector<pid_t> pids;
  std::istringstream words(readFile(file));
  for (long pid; words >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// The threads of `pid` that have not ended: a process whose first thread has ended shows
// as a zombie while the others run on.
long liveThreads(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;  // gone
  long live = 0;
  while (const dirent* task = readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream file(tasks + "/" + task->d_name + "/stat");
    std::string stat;
    std::getline(file, stat);
    const std::string::size_type end = stat.rfind(')');
    if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X') ++live;
  }
  closedir(dir);
  return live;
}

// Whether `pid` is still running once a process that is not the test's child has had a
// moment to be reaped by init after its end.
bool stillRunning(pid_t pid) {
  for (int i = 0; i < 100 && processExists(pid); ++i) {
    if (processState(pid) == 'Z') {
      usleep(10 * 1000);  // ended, not yet reaped
      continue;
    }
    return true;
  }
  return false;
}

// Whether `pid`, sent SIGKILL, has gone within a generous minute: whoever is its parent
// now must reap it first.
bool endsSoon(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    if (!stillRunning(pid)) return true;
    usleep(10 * 1000);
  }
  return false;
}

bool haveTool(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

class LeftoverProcessTest : public ScratchDirTest {
 protected:
  void TearDown() override {
    // Ended here whatever the outcome, so that a failure leaves nothing running.
    for (pid_t pid : started) {
      if (processExists(pid)) (void)kill(pid, SIGKILL);
    }
    ScratchDirTest::TearDown();
  }

  void expectEndedWithTheStub(const std::string& pidFile) {
    const std::vector<pid_t> pids = recordedPids(pidFile);
    ASSERT_FALSE(pids.empty()) << pidFile;
    started.insert(started.end(), pids.begin(), pids.end());
    for (pid_t pid : pids) {
      EXPECT_FALSE(stillRunning(pid)) << "process " << pid << " outlived the stub, in "
                                      << readLink("/proc/" + std::to_string(pid) + "/cwd");
    }
  }

  // Runs a package whose run.sh is `program` with the marker prefix as its argument; it
  // ends with 0 and records in "$1.pids" the helpers that must not outlive the stub.
  void expectHelperEndedWithTheStub(const std::string& program) {
    writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
    ProcessResult result = runProcess(path("pkg"), {path("m")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    expectEndedWithTheStub(path("m.pids"));
  }

  // Whether the stub has ended, left unreaped for waitProcess.
  static bool hasEnded(const RunningProcess& stub) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(stub.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  }

  static std::string readLink(const std::string& link) {
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string("?");
  }

  std::vector<pid_t> started;
};

}  // namespace

// The command starts a script of its payload through the interpreter from another
// directory and exits: the script is read from the extraction directory as it runs,
// though neither the interpreter's program nor its working directory lies there.
TEST_F(LeftoverProcessTest, AScriptOfThePayloadRunFromElsewhereDoesNotOutliveTheStub) {
  const char program[] =
      "#!/bin/sh\n"
      "here=$PWD\n"
      "(cd / && exec sh \"$here/agent.sh\" \"$1\") >/dev/null 2>&1 &\n"
      "echo $! >\"$1.pids\"\n"
      "while [ ! -e \"$1.up\" ]; do sleep 0.01; done\n"
      "exit 0\n";
  // Up, reading its script, before the command ends: a process still on its way from the
  // directory into the script is another matter.
  const char agent[] = ": >\"$1.up\"\ni=0\nwhile [ $i -lt 300 ]; do i=$((i+1)); sleep 0.1; done\n";
  writePackage(path("pkg"),
               zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755), fileEntry("agent.sh", agent)}),
               "run.sh %argv%");
  ProcessResult result = runProcess(path("pkg"), {path("m")});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  expectEndedWithTheStub(path("m.pids"));
}

// The whole work directory /tmp/sfxter_XXXXXX goes at the end, not only the extraction
// directory inside it: a helper standing in the work directory runs in a removed one too.
TEST_F(LeftoverProcessTest, AHelperInTheWorkDirectoryDoesNotOutliveTheStub) {
  const char program[] =
      "#!/bin/sh\n"
      "(cd .. && exec sleep 30) >/dev/null 2>&1 &\n"
      "echo $! >\"$1.pids\"\n"
      "exit 0\n";
  expectHelperEndedWithTheStub(program);
}

// What the stub had to end is named afterwards: how many, their PIDs and names, and how
// long after the command; with where a service that must stay belongs.
TEST_F(LeftoverProcessTest, LeftoversTheStubEndsAreNamed) {
  const char program[] =
      "#!/bin/sh\n"
      "sleep 30 >/dev/null 2>&1 &\n"
      "echo $! >\"$1.pids\"\n"
      "sleep 31 >/dev/null 2>&1 &\n"
      "echo $! >>\"$1.pids\"\n"
      "exit 0\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  ProcessResult result = runProcess(path("pkg"), {path("m")});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  expectEndedWithTheStub(path("m.pids"));
  const std::vector<pid_t> pids = recordedPids(path("m.pids"));
  ASSERT_EQ(pids.size(), 2u);
  const std::string prefix = "-I- The command left 2 processes running in /tmp/sfxter_";
  const std::string::size_type at = result.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << result.out;
  const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
  for (pid_t pid : pids) {
    EXPECT_NE(line.find(std::to_string(pid) + " (sleep)"), std::string::npos) << line;
  }
  EXPECT_NE(line.find(", which the run removes: "), std::string::npos) << line;
  EXPECT_NE(line.find(" s after the command had finished. A service that must outlive the package has to run from "
                      "outside that directory, in a session of its own (see SERVICES in sfx_stub(1))"),
            std::string::npos)
      << line;
  EXPECT_EQ(result.err, "");
}

// Root without CAP_SYS_PTRACE, as in a container's default capability set, may not read
// /proc/PID/cwd of a process that runs as another user: such a process in the extraction
// directory must not count as one that runs elsewhere.
TEST_F(LeftoverProcessTest, AHelperOfAnotherUserDoesNotOutliveAStubWithoutPtraceCapability) {
  if (geteuid() != 0 || !haveTool("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  const char program[] =
      "#!/bin/sh\n"
      "setpriv --reuid=nobody --regid=nogroup --clear-groups sleep 30 >/dev/null 2>&1 &\n"
      "echo $! >\"$1.pids\"\n"
      "sleep 0.2\n"
      "exit 0\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  ProcessResult result = runProcess(
      "/usr/bin/setpriv", {"--bounding-set=-sys_ptrace", "--inh-caps=-sys_ptrace", path("pkg"), path("m")});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  expectEndedWithTheStub(path("m.pids"));
}

// The main command starts a service away from the extraction directory, which the stub
// leaves running. A SIGTERM that comes while the extra-tool command runs ends that
// command, not the service an earlier command started.
TEST_F(LeftoverProcessTest, TerminationDuringTheExtraToolLeavesTheMainCommandsServiceAlone) {
  const std::string marker = path("m");
  const std::string main =
      "#!/bin/sh\n"
      "(cd / && trap 'echo service got TERM >>\"" + marker + ".log\"; exit 0' TERM; sleep 300 & "
      "echo $! >\"" + marker + ".part\" && mv \"" + marker + ".part\" \"" + marker + ".sleep\"; wait) "
      ">/dev/null 2>&1 &\n"
      "echo $! >\"" + marker + ".service\"\n"
      "exit 0\n";
  const std::string extra = "#!/bin/sh\n: >\"" + marker + ".extra\"\nexec sleep 30\n";
  writePackage(path("pkg"),
               zipBytes(path("z.zip"), {fileEntry("main.sh", main, 0100755), fileEntry("extra.sh", extra, 0100755)}),
               "main.sh", "extra.sh");
  RunningProcess stub = startProcess(path("pkg"), {}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(marker + ".extra", 60, stub)) << readFile(path("err"));
  const std::vector<pid_t> service = recordedPids(marker + ".service");
  ASSERT_EQ(service.size(), 1u);
  started.push_back(service[0]);
  // The service's own child, which outlives the service when the test ends it.
  ASSERT_TRUE(waitForPath(marker + ".sleep", 60, stub)) << readFile(path("err"));
  const std::vector<pid_t> child = recordedPids(marker + ".sleep");
  started.insert(started.end(), child.begin(), child.end());
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  ProcessResult result = waitProcess(stub);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_TRUE(stillRunning(service[0])) << "the service was ended: " << readFile(marker + ".log");
}

// The program of the detached-daemon cases: starts a daemon the way an installer starts
// a service (setsid, standard streams on /dev/null, working from / unless told otherwise,
// HUP and the other signals trapped only to note them in "$1.signals"), then waits. $2 is
// what the daemon keeps of the extraction directory: "nothing", "cwd" (it stays there) or
// "file" (it goes to / but holds the program open). With $3 "ignore" the command itself
// ignores SIGTERM and SIGHUP, so only the freeze after the grace ends it. The daemon idles
// in a read of a FIFO nobody writes, which a trapped signal interrupts.
const char DAEMON_STARTER[] =
    "#!/bin/sh\n"
    "m=$1\n"
    "setsid sh -c '\n"
    "  case $3 in nothing) cd / ;; file) exec 3<\"$2/run.sh\"; cd / ;; esac\n"
    "  for s in HUP TERM INT QUIT; do trap \"echo $s >>\\\"$1.signals\\\"\" $s; done\n"
    "  exec 4<>\"$1.fifo\"\n"
    "  echo $$ >\"$1.daemon.part\" && mv \"$1.daemon.part\" \"$1.daemon\"\n"
    "  while :; do read -r line <&4; done' sh \"$m\" \"$PWD\" \"$2\" </dev/null >/dev/null 2>&1 &\n"
    "if [ \"$3\" = ignore ]; then trap '' TERM HUP; fi\n"
    "while [ ! -e \"$m.daemon\" ]; do sleep 0.01; done\n"
    "echo \"$PWD\" >\"$m.dir.part\" && mv \"$m.dir.part\" \"$m.dir\"\n"
    "exec sleep 300\n";

// An installer run over SSH that drops mid-install: SIGHUP (or SIGTERM) to the stub while
// the command runs. A daemon the command started in a session of its own that uses
// nothing of the run is none of its processes: neither signalled nor ended nor waited
// for, also when the freeze after the grace ends the rest of the command. One that still
// stands in the extraction directory, or holds a file of it, is signalled and, as it
// ignores the signal, killed after the grace.
TEST_F(LeftoverProcessTest, TerminationLeavesADaemonOfAnotherSessionAloneUnlessItUsesTheRun) {
  struct Case {
    const char* name;
    int signalNumber;
    const char* keeps;    // what the daemon keeps of the extraction directory
    bool commandIgnores;  // the command outlives the grace and is frozen
    bool leftAlone;
  };
  const Case cases[] = {
      {"SIGHUP, nothing of the run", SIGHUP, "nothing", false, true},
      {"SIGTERM, nothing of the run", SIGTERM, "nothing", false, true},
      {"SIGHUP, the command frozen after the grace", SIGHUP, "nothing", true, true},
      {"SIGTERM, its working directory in the run", SIGTERM, "cwd", false, false},
      {"SIGHUP, a file of the run held open", SIGHUP, "file", false, false},
  };
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", DAEMON_STARTER, 0100755)}), "run.sh %argv%");
  const std::string m = path("m");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(m + ".signals", "");
    ASSERT_EQ(mkfifo((m + ".fifo").c_str(), 0600), 0);
    RunningProcess stub =
        startProcess(path("pkg"), {m, c.keeps, c.commandIgnores ? "ignore" : ""}, path("out"), path("err"));
    ASSERT_TRUE(waitForPath(m + ".dir", 60, stub)) << readFile(path("err"));
    const std::vector<pid_t> daemon = recordedPids(m + ".daemon");
    ASSERT_EQ(daemon.size(), 1u);
    started.push_back(daemon[0]);
    std::string extractionDir = readFile(m + ".dir");
    extractionDir = extractionDir.substr(0, extractionDir.find('\n'));
    const std::string workDir = extractionDir.substr(0, extractionDir.rfind('/'));
    ASSERT_EQ(kill(stub.pid, c.signalNumber), 0);
    ProcessResult result = waitProcess(stub);
    EXPECT_EQ(result.exitCode, 128 + c.signalNumber) << result.out << result.err;
    EXPECT_FALSE(pathExists(workDir)) << workDir << " left behind";
    if (c.leftAlone) {
      EXPECT_TRUE(stillRunning(daemon[0])) << "the daemon was ended";
      EXPECT_EQ(readFile(m + ".signals"), "") << "the daemon was signalled";
      if (processExists(daemon[0])) {
        EXPECT_EQ(kill(daemon[0], SIGKILL), 0);
      }
    } else {
      EXPECT_EQ(readFile(m + ".signals"), std::string(c.signalNumber == SIGHUP ? "HUP" : "TERM") + "\n");
    }
    EXPECT_TRUE(endsSoon(daemon[0])) << "the daemon outlived the test";
    for (const char* name : {".signals", ".fifo", ".daemon", ".dir"}) (void)unlink((m + name).c_str());
  }
}

// A signal whose default action ends the stub (SIGUSR1 here; SIGALRM from an alarm set
// before the exec, SIGXCPU, ... alike) comes while the freeze has a daemon of the command
// stopped: a daemon of another session working from /, which the freeze stops only to
// tell it apart and then continues. The signal must wait until the freeze has continued
// it: a stub ended in the middle would leave the daemon stopped for good. The test
// continues one process of the command all the while, so the freeze cannot settle early
// and runs to its time limit.
TEST_F(LeftoverProcessTest, ASignalThatEndsTheStubDuringTheFreezeLeavesNothingStopped) {
  const char program[] =
      "#!/bin/sh\n"
      "setsid sh -c 'cd / && echo $$ >\"$1.daemon\" && exec sleep 300' sh \"$1\" </dev/null >/dev/null 2>&1 &\n"
      "trap '' TERM HUP\n"
      "sleep 300 &\n"
      "echo $$ $! >\"$1.pids\"\n"
      "while [ ! -s \"$1.daemon\" ]; do sleep 0.01; done\n"
      ": >\"$1.ready\"\n"
      "wait\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  const std::string m = path("m");
  // The run's directory inside the scratch directory: the stub ended by the signal cannot
  // remove it, the test does.
  makeDirs(path("x"));
  RunningProcess stub =
      startProcess(path("pkg"), {"--sfx-extract-dir", path("x"), m}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(m + ".ready", 60, stub)) << readFile(path("err"));
  const std::vector<pid_t> daemon = recordedPids(m + ".daemon");
  const std::vector<pid_t> pids = recordedPids(m + ".pids");  // the shell, then a sleep
  ASSERT_EQ(daemon.size(), 1u);
  ASSERT_EQ(pids.size(), 2u);
  started.insert(started.end(), daemon.begin(), daemon.end());
  started.insert(started.end(), pids.begin(), pids.end());
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  // The grace for the ignored SIGTERM, then the freeze: the daemon stops. Continued
  // without a pause, the sleep keeps every walk of the freeze from finding all stopped.
  bool signalled = false;
  const time_t giveUp = time(nullptr) + 60;
  while (time(nullptr) < giveUp && !hasEnded(stub)) {
    (void)kill(pids[1], SIGCONT);
    if (!signalled && processState(daemon[0]) == 'T') {
      ASSERT_EQ(kill(stub.pid, SIGUSR1), 0);
      signalled = true;
    }
  }
  if (!hasEnded(stub)) (void)kill(stub.pid, SIGKILL);
  ProcessResult result = waitProcess(stub);
  ASSERT_TRUE(signalled) << "the freeze never stopped the daemon: " << result.err;
  EXPECT_EQ(result.termSignal, SIGUSR1) << result.out << result.err;
  EXPECT_NE(processState(daemon[0]), 'T') << "the daemon was left stopped";
  for (pid_t pid : started) {
    if (processExists(pid)) (void)kill(pid, SIGKILL);
  }
  for (pid_t pid : started) EXPECT_TRUE(endsSoon(pid)) << "process " << pid << " outlived the test";
}

// What forks in a loop runs only within a bound of its own (support/pid_bound.h), the
// stub included: should it fail to reap, it fills the bound, not the machine's PIDs.
class BoundedLeftoverTest : public LeftoverProcessTest {
 protected:
  static constexpr long MAX_PIDS = 2000;

  void SetUp() override {
    LeftoverProcessTest::SetUp();
    const std::string why = makePidBound(MAX_PIDS, bound);
    if (!why.empty()) GTEST_SKIP() << "no bound to run the case within: " << why;
    // The fallback runs the stub as nobody, who must read the package and write markers.
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    makeDirs(path("pub"), 0777);
    ASSERT_EQ(chmod(path("pub").c_str(), 0777), 0);
    marker = path("pub/m");
    options.pidBound = &bound;
  }

  void TearDown() override {
    if (!marker.empty()) writeFile(marker + ".stop", "");
    LeftoverProcessTest::TearDown();
    removePidBound(bound);  // fails the test while a process of its own is left
  }

  // Runs the package with `arguments` within the bound, and samples the stub's tree until
  // it has ended: the most zombies it held at once, in `mostZombies`.
  ProcessResult runSampled(const std::vector<std::string>& arguments, long& mostZombies) {
    RunningProcess stub = startProcess(path("pkg"), arguments, path("out"), path("err"), options);
    mostZombies = sampleUntilEnd(stub);
    return waitProcess(stub);
  }

  static long sampleUntilEnd(const RunningProcess& stub) {
    long most = 0;
    while (!hasEnded(stub)) {
      most = std::max(most, countProcessTree(stub.pid).zombies);
      usleep(1000);
    }
    return most;
  }

  PidBound bound;
  ProcessOptions options;
  std::string marker;
};

class PidHopperTest : public BoundedLeftoverTest {
 protected:
  // A process that forks and leaves as fast as it can hands the stub an exited parent to
  // reap at each step, thousands a second. A stub that reaps all the time holds a few
  // dozen of them at once (a few hundred under valgrind, where each reaping is slow); one
  // that stops reaping for a walk or a freeze fills the bound within moments.
  static constexpr long MOST_ZOMBIES = MAX_PIDS / 2;

  // The payload: a program that starts three hoppers (tests/programs/pid_hopper.cpp)
  // from the extraction directory, then runs `rest`. Three, since a stub that stops
  // reaping while it freezes may still catch one or two of them in time, seldom three.
  void writeHopperPackage(const std::string& rest) {
    const std::string hopper = "\"$2\" \"$1\" 300 >/dev/null 2>&1 &\n";
    const std::string program = "#!/bin/sh\n" + hopper + hopper + hopper + rest;
    writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  }

  // Whether the hopper still runs: it recreates its marker within moments if it does.
  bool hopperStillRuns() {
    (void)unlink((marker + ".alive").c_str());
    usleep(500 * 1000);
    return pathExists(marker + ".alive");
  }
};

// Left running by the command in the extraction directory: waited for, sent SIGTERM,
// then frozen and killed, the stub reaping what it leaves all the while.
TEST_F(PidHopperTest, AProcessThatKeepsChangingItsPidDoesNotOutliveTheStub) {
  writeHopperPackage("exit 0\n");
  long mostZombies = 0;
  ProcessResult result = runSampled({marker, SFX_PID_HOPPER}, mostZombies);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(hopperStillRuns()) << "a process of the command was still running after the stub had ended";
  RecordProperty("mostZombies", static_cast<int>(mostZombies));
  EXPECT_LE(mostZombies, MOST_ZOMBIES) << "the stub held that many exited processes unreaped";
}

// Running when the stub gets SIGTERM: after the grace it is frozen and killed.
TEST_F(PidHopperTest, TerminationEndsAProcessThatKeepsChangingItsPid) {
  writeHopperPackage("exec sleep 300\n");
  RunningProcess stub = startProcess(path("pkg"), {marker, SFX_PID_HOPPER}, path("out"), path("err"), options);
  // Its marker tells that it runs and ignores SIGTERM.
  ASSERT_TRUE(waitForPath(marker + ".alive", 60, stub)) << readFile(path("err"));
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  const long mostZombies = sampleUntilEnd(stub);
  ProcessResult result = waitProcess(stub);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_FALSE(hopperStillRuns()) << "a process of the command was still running after the stub had ended";
  RecordProperty("mostZombies", static_cast<int>(mostZombies));
  EXPECT_LE(mostZombies, MOST_ZOMBIES) << "the stub held that many exited processes unreaped";
}

// Beside the hoppers the command leaves a process that uses the extraction directory only
// through a mapping listed below some 60,000 others: telling that it uses the directory
// means reading all of them at every walk, which must neither take a time that grows
// faster than the list nor keep the stub from reaping what the hoppers leave meanwhile.
TEST_F(PidHopperTest, AProcessWithTheLongestListOfMappingsDoesNotHoldUpTheReaping) {
  writeHopperPackage(
      "\"$3\" \"$1\" \"$PWD/run.sh\" 300 >/dev/null 2>&1 &\n"
      "while [ ! -e \"$1.mapped\" ]; do sleep 0.01; done\n"
      "exit 0\n");
  long mostZombies = 0;
  ProcessResult result = runSampled({marker, SFX_PID_HOPPER, SFX_MAP_FILLER}, mostZombies);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  expectEndedWithTheStub(marker + ".mapped");
  EXPECT_FALSE(hopperStillRuns()) << "a process of the command was still running after the stub had ended";
  RecordProperty("mostZombies", static_cast<int>(mostZombies));
  EXPECT_LE(mostZombies, MOST_ZOMBIES) << "the stub held that many exited processes unreaped";
}

// The command leaves, in the extraction directory, a vfork parent whose child keeps
// stopping itself: the parent waits in the kernel, where no SIGSTOP reaches it, among a
// thousand helpers that ignore SIGTERM, so that every walk of them takes a while; and a
// service elsewhere. SIGTERM goes on to what uses the directory; after the grace the
// freeze takes the vfork parent for stopped, as it can no longer fork, kills what uses
// the directory and lets the service run on. The stub finishes within a bounded time and
// leaves nothing stopped: killed while it froze, it would leave stopped for good every
// process it had stopped.
TEST_F(BoundedLeftoverTest, TerminationEndsAProcessThatCannotStopAndLeavesNothingStopped) {
  const char program[] =
      "#!/bin/sh\n"
      "(cd / && exec sleep 300) >/dev/null 2>&1 &\n"
      "echo $! >\"$1.service\"\n"
      "\"$2\" \"$1\" 1000 300 >/dev/null 2>&1 &\n"
      "while [ ! -e \"$1.pids\" ]; do sleep 0.01; done\n"
      "echo $$ >\"$1.shell\"\n"
      "exit 0\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  RunningProcess stub = startProcess(path("pkg"), {marker, SFX_VFORK_HOLDER}, path("out"), path("err"), options);
  ASSERT_TRUE(waitForPath(marker + ".shell", 120, stub)) << readFile(path("err"));
  const std::vector<pid_t> service = recordedPids(marker + ".service");
  std::vector<pid_t> leftovers = recordedPids(marker + ".pids");  // the helpers, then the vfork parent
  ASSERT_EQ(service.size(), 1u);
  ASSERT_EQ(leftovers.size(), 1001u);
  started.insert(started.end(), service.begin(), service.end());
  started.insert(started.end(), leftovers.begin(), leftovers.end());
  // Signalled once the shell has ended by itself, so that only what uses the directory
  // is the command's, and once the parent waits for its stopped child.
  const pid_t shell = recordedPids(marker + ".shell").at(0);
  const pid_t parent = leftovers.back();
  // Its one child that is no helper: the vfork child.
  const std::string childList = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  std::vector<pid_t> child;
  for (int i = 0; i < 12000 && child.empty(); ++i) {
    for (pid_t pid : recordedPids(childList)) {
      if (std::find(leftovers.begin(), leftovers.end(), pid) == leftovers.end()) child.push_back(pid);
    }
    if (child.size() != 1 || processState(child[0]) != 'T' || processState(parent) != 'D' || processExists(shell)) {
      child.clear();
      usleep(5 * 1000);
    }
  }
  ASSERT_EQ(child.size(), 1u) << "the vfork parent has no stopped child, or its shell runs on";
  started.push_back(child[0]);
  leftovers.push_back(child[0]);
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  // The grace, then a freeze bounded in time: well within a minute, however long a walk.
  for (int i = 0; i < 6000 && !hasEnded(stub); ++i) usleep(10 * 1000);
  const bool finished = hasEnded(stub);
  EXPECT_TRUE(finished) << "the stub was still busy a minute after SIGTERM; killed now";
  if (!finished) (void)kill(stub.pid, SIGKILL);
  ProcessResult result = waitProcess(stub);
  if (finished) {
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  }
  std::vector<pid_t> stopped, outliving;
  for (pid_t pid : started) {
    if (processState(pid) == 'T') stopped.push_back(pid);
  }
  for (pid_t pid : leftovers) {
    if (stillRunning(pid)) outliving.push_back(pid);
  }
  EXPECT_EQ(stopped.size(), 0u) << "left stopped, process " << (stopped.empty() ? 0 : stopped[0]) << " among them";
  EXPECT_EQ(outliving.size(), 0u) << "outlived the stub, process " << (outliving.empty() ? 0 : outliving[0])
                                  << " among them";
  EXPECT_TRUE(stillRunning(service[0])) << "the service elsewhere was ended";
}

// The command leaves, below a helper that waits in / (no process of the command, as it
// uses nothing of the run), a process whose first thread has ended: /proc shows it as a
// zombie, with no directory, files or mappings, while its other thread works on in the
// extraction directory. It is one of the command's processes all the same: waited for,
// frozen and killed like any other, not taken for ended.
TEST_F(LeftoverProcessTest, AProcessWhoseFirstThreadHasEndedDoesNotOutliveTheStub) {
  const char program[] =
      "#!/bin/sh\n"
      "sh -c 'cd / && \"$@\"; :' sh \"$2\" \"$1\" \"$PWD\" 300 </dev/null >/dev/null 2>&1 &\n"
      "while [ ! -e \"$1.pids\" ]; do sleep 0.01; done\n"
      "exit 0\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  ProcessResult result = runProcess(path("pkg"), {path("m"), SFX_ENDED_LEADER});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::vector<pid_t> pids = recordedPids(path("m.pids"));  // it, then the helper
  ASSERT_EQ(pids.size(), 2u);
  started.insert(started.end(), pids.begin(), pids.end());
  EXPECT_EQ(liveThreads(pids[0]), 0) << "a thread of the command was still running after the stub had ended";
  // Killed, what is left of it is reaped by the helper, which then ends.
  (void)kill(pids[0], SIGKILL);
  EXPECT_TRUE(endsSoon(pids[1])) << "the helper outlived the test";
}

// A helper standing in a directory nested below the extraction directory deeper than
// PATH_MAX: where its working directory lies cannot be read, which must not make it one
// that runs elsewhere.
TEST_F(LeftoverProcessTest, AHelperDeeperThanPathMaxDoesNotOutliveTheStub) {
  if (runProcess("/bin/sh", {"-c", "command -v python3"}).exitCode != 0) GTEST_SKIP() << "needs python3";
  const char program[] =
      "#!/bin/sh\n"
      "python3 -c '\n"
      "import os, sys, time\n"
      "for i in range(25):\n"
      "    os.mkdir(\"d\" * 200); os.chdir(\"d\" * 200)\n"
      "open(sys.argv[1] + \".deep\", \"w\").close()\n"
      "time.sleep(60)' \"$1\" >/dev/null 2>&1 &\n"
      "echo $! >\"$1.pids\"\n"
      "while [ ! -e \"$1.deep\" ]; do sleep 0.01; done\n"
      "exit 0\n";
  expectHelperEndedWithTheStub(program);
}

// In a PID namespace whose /proc is its parent's, the pids /proc shows are not the ones
// the stub signals, so no walk can find the command's processes: a SIGTERM still ends the
// command, through its shell, instead of waiting for it to end by itself. The stub is the
// namespace's first process here, so its end takes the rest of the namespace with it.
TEST_F(LeftoverProcessTest, TerminationReachesTheCommandWhereProcShowsAnotherNamespace) {
  if (geteuid() != 0 || !haveTool("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
  if (runProcess("/usr/bin/unshare", {"-p", "-f", "/bin/true"}).exitCode != 0) {
    GTEST_SKIP() << "unshare -p is not permitted here";
  }
  const char program[] =
      "#!/bin/sh\n"
      ": >\"$1.ready\"\n"
      "i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
      ": >\"$1.finished\"\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  RunningProcess unshare = startProcess("/usr/bin/unshare", {"-p", "-f", path("pkg"), path("m")}, path("out"), path("err"));
  ASSERT_TRUE(waitForPath(path("m.ready"), 60, unshare)) << readFile(path("err"));
  // The stub is the one child of unshare.
  const std::vector<pid_t> stub =
      recordedPids("/proc/" + std::to_string(unshare.pid) + "/task/" + std::to_string(unshare.pid) + "/children");
  ASSERT_EQ(stub.size(), 1u);
  ASSERT_EQ(kill(stub[0], SIGTERM), 0);
  ProcessResult result = waitProcess(unshare);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_FALSE(pathExists(path("m.finished"))) << "the command was left to run to its end";
}

// A stub that is not root starts a set-user-ID program that makes itself root and stays
// in the extraction directory: the stub may neither see where it stands nor signal it.
// The wait for it is bounded: it gets the grace, SIGTERM, the grace, SIGKILL, and the
// grace once more; then the stub says so and finishes with the shell's status.
TEST_F(LeftoverProcessTest, AProcessTheStubMayNotSignalHoldsItUpOnlyForABoundedTime) {
  if (geteuid() != 0 || !haveTool("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("pub").c_str(), 0777), 0);
  ASSERT_EQ(chmod(path("pub").c_str(), 0777), 0);
  writeFile(path("holder"), readFile(SFX_ROOT_HOLDER), 0755);
  ASSERT_EQ(chown(path("holder").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path("holder").c_str(), 04755), 0);
  const char program[] = "#!/bin/sh\n\"$2\" \"$1\" 300 >/dev/null 2>&1 &\nwhile [ ! -e \"$1.pid\" ]; do sleep 0.01; done\nexit 0\n";
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  const std::string marker = path("pub/m");
  ProcessResult result = runProcess("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                         path("pkg"), marker, path("holder")});
  writeFile(marker + ".stop", "");  // the holder ends by itself should the stub have left it
  const std::vector<pid_t> holder = recordedPids(marker + ".pid");
  ASSERT_EQ(holder.size(), 1u) << result.out << result.err;
  started.push_back(holder[0]);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "-E- 1 of the command's processes could not be ended and is left running\n");
  // It ends by itself on the stop marker; SIGKILL makes sure, and takes a moment.
  (void)kill(holder[0], SIGKILL);
  EXPECT_TRUE(endsSoon(holder[0]));
}
