#include "command/descendant_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

// Real process trees made by the real shell. The test process is a child subreaper, as the
// stub is, so it can wait for every process a case started, grandchildren included.
class DescendantProcesses : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  }

  void TearDown() override {
    // Nothing a case started outlives it.
    for (pid_t pid : listDescendants(getpid())) (void)kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    ScratchDirTest::TearDown();
  }

  // The shell's $1 is the scratch directory; the case reaps it itself.
  pid_t startShell(const std::string& script) {
    ProcessOptions options;
    options.argv0 = "sh";
    return startProcess("/bin/sh", {"-c", script, "sh", scratch}, path("shell.out"), path("shell.err"), options).pid;
  }

  // Polls for the marker a script writes; false after a generous minute.
  bool waitFor(const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pathExists(marker)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits for every child, the re-parented ones too; false when some are still there
  // after a generous minute.
  bool reapAll() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
      if (reaped < 0 && errno == ECHILD) return true;
      if (reaped > 0) continue;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The status of `pid` once it has ended; -1 when it has not within a generous minute.
  int waitForEnd(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
  }
};

std::vector<pid_t> sorted(std::vector<pid_t> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<pid_t> pidsIn(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream words(text);
  for (long pid; words >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST_F(DescendantProcesses, FindsEveryProcessBelowAndNothingElse) {
  // A child in the background, and one in a session of its own with a child of its own.
  const pid_t shell = startShell(
      "sleep 60 & echo $! >>\"$1/pids\"\n"
      "setsid sh -c 'sleep 60 & echo $$ $! >>\"$1/pids\"; : >\"$1/inner\"; wait' sh \"$1\" &\n"
      "while [ ! -e \"$1/inner\" ]; do sleep 0.01; done\n"
      ": >\"$1/ready\"\n"
      "wait\n");
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(waitFor(path("ready")));
  const std::vector<pid_t> below = pidsIn(readFile(path("pids")));
  ASSERT_EQ(below.size(), 3u);
  EXPECT_EQ(sorted(listDescendants(shell)), sorted(below));
  std::vector<pid_t> all = below;
  all.push_back(shell);
  EXPECT_EQ(sorted(listDescendants(getpid())), sorted(all));
  EXPECT_EQ(listDescendants(below[0]), std::vector<pid_t>{}) << "a leaf has none";

  EXPECT_EQ(signalDescendants(shell, SIGKILL), 3);
  // The shell itself was not signalled: its wait ends with its children, and so does it.
  const int status = waitForEnd(shell);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  ASSERT_TRUE(reapAll());
  for (pid_t pid : below) EXPECT_FALSE(processExists(pid)) << pid;
}

// A process stopped at the moment the signal comes acts on it only once it runs again: a
// trap never ran, and the run would wait for it for good.
TEST_F(DescendantProcesses, StoppedProcessIsContinuedToActOnTheSignal) {
  const pid_t shell = startShell(
      "trap 'echo got TERM >\"$1/log\"; exit 3' TERM\n"
      ": >\"$1/ready\"\n"
      "while :; do sleep 1; done\n");
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(waitFor(path("ready")));
  ASSERT_EQ(kill(shell, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, WUNTRACED), shell);
  ASSERT_TRUE(WIFSTOPPED(status));

  EXPECT_GE(signalDescendants(getpid(), SIGTERM), 1);
  status = waitForEnd(shell);
  ASSERT_NE(status, -1) << "still stopped";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(readFile(path("log")), "got TERM\n");
}

// The state letter /proc shows for `pid` ('S' sleeping, 'T' stopped, ...), or '?'.
char stateOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string::size_type nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && stat.size() > nameEnd + 2 ? stat[nameEnd + 2] : '?';
}

// With otherSessionDir, every process in the ancestor's session counts wherever it runs,
// and one in another session only while it uses that directory: a daemon's children are
// judged each by itself. The freeze kills what counts and lets the rest run on.
TEST_F(DescendantProcesses, AProcessInAnotherSessionCountsOnlyWhileItUsesTheDirectory) {
  makeDirs(path("run"));
  writeFile(path("run/held"), "");
  const pid_t shell = startShell(
      "cd \"$1/run\" || exit 1\n"
      "sleep 60 & echo $! >>\"$1/counted\"\n"
      "(cd / && exec sleep 60) & echo $! >>\"$1/counted\"\n"
      "setsid sleep 60 & echo $! >>\"$1/counted\"\n"
      "setsid sh -c 'exec 3<\"$1/run/held\"; cd / && exec sleep 60' sh \"$1\" & echo $! >>\"$1/counted\"\n"
      // A daemon in / with one child back in the directory and one that stays with it.
      "setsid sh -c 'cd / || exit 1\n"
      "  (cd \"$1/run\" && : >\"$1/child-in\" && exec sleep 60) & echo $! >>\"$1/counted\"\n"
      "  sleep 60 & echo $$ $! >>\"$1/detached\"\n"
      "  while [ ! -e \"$1/child-in\" ]; do sleep 0.01; done\n"
      "  : >\"$1/inner\"; wait' sh \"$1\" &\n"
      "while [ ! -e \"$1/inner\" ]; do sleep 0.01; done\n"
      ": >\"$1/ready\"\n"
      "wait\n");
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(waitFor(path("ready")));
  std::vector<pid_t> counted = pidsIn(readFile(path("counted")));
  ASSERT_EQ(counted.size(), 5u);
  counted.push_back(shell);
  const std::vector<pid_t> detached = pidsIn(readFile(path("detached")));
  ASSERT_EQ(detached.size(), 2u);
  std::vector<pid_t> all = counted;
  all.insert(all.end(), detached.begin(), detached.end());

  const WalkScope scope = {getpid(), std::string(), {}, realPathOf(path("run"))};
  EXPECT_EQ(sorted(walkScope(scope).processes), sorted(counted));
  EXPECT_EQ(sorted(walkScope(WalkScope{getpid(), std::string(), {}, std::string()}).processes), sorted(all));

  EXPECT_EQ(freezeAndKill(scope), static_cast<int>(counted.size()));
  const int status = waitForEnd(shell);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  for (pid_t pid : detached) {
    EXPECT_TRUE(processExists(pid)) << pid;
    EXPECT_NE(stateOf(pid), 'T') << pid << " was left stopped";
  }
  for (pid_t pid : detached) (void)kill(pid, SIGKILL);
  ASSERT_TRUE(reapAll());
  for (pid_t pid : all) EXPECT_FALSE(processExists(pid)) << pid;
}

}  // namespace
