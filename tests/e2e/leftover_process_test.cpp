// Processes a command leaves running when its shell has ended, in ways an ordinary
// package may well do: each of them runs something the run removes, so the stub must
// wait for it or end it before its finish. And a service one command started on purpose
// elsewhere is no process of a later command: a signal that ends the later one leaves it
// alone. No process of a test's package may outlive the test.

#include <signal.h>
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
      "(cd / && exec sh \"$here/agent.sh\") >/dev/null 2>&1 &\n"
      "echo $! >\"$1.pids\"\n"
      "exit 0\n";
  const char agent[] = "i=0\nwhile [ $i -lt 300 ]; do i=$((i+1)); sleep 0.1; done\n";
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
  writePackage(path("pkg"), zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755)}), "run.sh %argv%");
  ProcessResult result = runProcess(path("pkg"), {path("m")});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  expectEndedWithTheStub(path("m.pids"));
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
TEST_F(LeftoverProcessTest, ASignalDuringTheExtraToolLeavesTheMainCommandsServiceAlone) {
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

// A leftover in the extraction directory that never stays at one PID (it forks, and the
// parent leaves at once) and ignores SIGTERM: the PID a walk of /proc finds has gone by
// the time its links are read, which must not make it count as nothing left.
TEST_F(LeftoverProcessTest, AProcessThatKeepsChangingItsPidDoesNotOutliveTheStub) {
  const char hopper[] =
      "trap '' TERM\n"
      "hop() { [ -e \"$1.stop\" ] || [ \"$2\" -gt 1000000 ] && exit 0; : >\"$1.alive\"; hop \"$1\" $(($2 + 1)) & exit 0; }\n"
      "hop \"$1\" 0\n";
  const char program[] = "#!/bin/sh\nsh ./hop.sh \"$1\" >/dev/null 2>&1 &\nexit 0\n";
  writePackage(path("pkg"),
               zipBytes(path("z.zip"), {fileEntry("run.sh", program, 0100755), fileEntry("hop.sh", hopper)}),
               "run.sh %argv%");
  ProcessResult result = runProcess(path("pkg"), {path("m")});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // Still there if it recreates its marker after the stub has ended.
  (void)unlink(path("m.alive").c_str());
  usleep(500 * 1000);
  const bool outlived = pathExists(path("m.alive"));
  writeFile(path("m.stop"), "");
  usleep(300 * 1000);  // it stops at its next hop
  EXPECT_FALSE(outlived) << "a process of the command was still running after the stub had ended";
}
