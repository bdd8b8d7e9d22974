// Processes a command leaves running when its shell has ended, in ways an ordinary
// package may well do: each of them runs something the run removes, so the stub must
// wait for it or end it before its finish. And a service one command started on purpose
// elsewhere is no process of a later command: a signal that ends the later one leaves it
// alone, as it leaves a daemon the running command itself detached away from the run.
// No process of a test's package may outlive the test.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

std::vector<pid_t> recordedPids(const std::string& file) {
  std::vector<pid_t> pids;
  std::istringstream words(readFile(file));
  for (long pid; words >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Whether `pid` is still running once a process that is not the test's child has had a
// moment to be reaped by init after its end.
bool stillRunning(pid_t pid) {
  for (int i = 0; i < 100 && processExists(pid); ++i) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string::size_type nameEnd = stat.rfind(')');
    if (nameEnd != std::string::npos && stat.size() > nameEnd + 2 && stat[nameEnd + 2] == 'Z') {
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
      "(cd / && trap 'echo service got TERM >>\"" + marker + ".log\"; exit 0' TERM; sleep 300 & wait) "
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

class PidHopperTest : public LeftoverProcessTest {
 protected:
  void TearDown() override {
    writeFile(path("m.stop"), "");
    LeftoverProcessTest::TearDown();
  }

  // The payload: a program that starts the hopper (tests/programs/pid_hopper.cpp) from
  // the extraction directory, then runs `rest`.
  void writeHopperPackage(const std::string& rest) {
    const std::string program = "#!/bin/sh\n\"$2\" \"$1\" 300 >/dev/null 2>&1 &\n" + rest;
    writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  }

  // Whether the hopper still runs: it recreates its marker within moments if it does.
  bool hopperStillRuns() {
    (void)unlink(path("m.alive").c_str());
    usleep(500 * 1000);
    return pathExists(path("m.alive"));
  }
};

// Left running by the command in the extraction directory: waited for, sent SIGTERM,
// then frozen and killed.
TEST_F(PidHopperTest, AProcessThatKeepsChangingItsPidDoesNotOutliveTheStub) {
  writeHopperPackage("exit 0\n");
  ProcessResult result = runProcess(path("pkg"), {path("m"), SFX_PID_HOPPER});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(hopperStillRuns()) << "a process of the command was still running after the stub had ended";
}

// Running when the stub gets SIGTERM: after the grace it is frozen and killed.
TEST_F(PidHopperTest, TerminationEndsAProcessThatKeepsChangingItsPid) {
  writeHopperPackage("exec sleep 300\n");
  RunningProcess stub = startProcess(path("pkg"), {path("m"), SFX_PID_HOPPER}, path("out"), path("err"));
  // Its marker tells that it runs and ignores SIGTERM.
  ASSERT_TRUE(waitForPath(path("m.alive"), 60, stub)) << readFile(path("err"));
  ASSERT_EQ(kill(stub.pid, SIGTERM), 0);
  ProcessResult result = waitProcess(stub);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_FALSE(hopperStillRuns()) << "a process of the command was still running after the stub had ended";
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
