#include "command/descendant_processes.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command/monotonic_time.h"
#include "command/process_stat.h"
#include "support/child_run.h"
#include "support/files.h"
#include "support/private_mount.h"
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


// A pid the walk saw is handed to another process before the signal goes out: the
// descendant is reaped by its own parent, and a process outside the walked tree is
// given its pid, forced through ns_last_pid. All of it runs in a PID namespace of the
// test's own, so no process of the machine can be hit, and ends with it. Two ways of
// holding what the walk saw: a pidfd, and, where no descriptor is left for one (a low
// RLIMIT_NOFILE), the start time, which tells the two apart once a clock tick lies
// between their starts.
struct ReuseCase {
  const char* name;
  rlim_t descriptorLimit;  // 0: as it is
  bool pidfdsHeld;
};

void PrintTo(const ReuseCase& c, std::ostream* out) {
  *out << c.name;
}

class PidReuse : public ::testing::TestWithParam<ReuseCase> {};

// Exit codes of the namespace's first process.
const int REUSE_CLEAN = 0;
const int REUSE_SIGNALLED = 1;      // the process given the pid got a signal
const int REUSE_NOT_FORCED = 2;     // the pid could not be handed on
const int REUSE_BROKEN = 3;         // the case went wrong before the signal
const int REUSE_HOLDING_WRONG = 4;  // pidfds held where none should be, or the reverse

bool sendNumber(int fd, long number) {
  return write(fd, &number, sizeof number) == static_cast<ssize_t>(sizeof number);
}

long receiveNumber(int fd) {
  long number = -1;
  return read(fd, &number, sizeof number) == static_cast<ssize_t>(sizeof number) ? number : -1;
}

bool writeNumberFile(const char* path, long number) {
  const std::string text = std::to_string(number);
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

// The pidfds this process holds.
int heldPidfds() {
  int held = 0;
  for (const std::string& name : listDir("/proc/self/fd")) {
    char target[64];
    const ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == "anon_inode:[pidfd]") ++held;
  }
  return held;
}

unsigned long long clockTicksSinceBoot() {
  timespec now = {0, 0};
  (void)clock_gettime(CLOCK_BOOTTIME, &now);
  const long hertz = sysconf(_SC_CLK_TCK);
  return static_cast<unsigned long long>(now.tv_sec) * static_cast<unsigned long long>(hertz) +
         static_cast<unsigned long long>(now.tv_nsec) / (1000000000ULL / static_cast<unsigned long long>(hertz));
}

// The walking process (the stub's part): walks, has the descendant reaped and its pid
// given away, then signals what the walk found. Talks to `parent` (the descendant's
// parent) and `first` (the namespace's first process) through the pipe pairs.
int walkThenSignal(const ReuseCase& c, int toParent, int fromParent, int toFirst, int fromFirst) {
  const pid_t descendant = static_cast<pid_t>(receiveNumber(fromParent));
  if (descendant <= 0) return REUSE_BROKEN;
  if (c.descriptorLimit != 0) {
    const struct rlimit limit = {c.descriptorLimit, c.descriptorLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return REUSE_BROKEN;
  }
  const int pidfdsBefore = heldPidfds();
  const WalkResult walk = walkScope(WalkScope{getpid(), std::string(), {}, std::string()});
  if (walk.processes.size() != 2) return REUSE_BROKEN;  // the parent and the descendant
  const int held = heldPidfds() - pidfdsBefore;
  const bool pidfdsHeld = held == 2;
  ProcessStat seen;
  if (!readProcessStat(descendant, seen) || !sendNumber(toParent, 0) || receiveNumber(fromParent) != 0) {
    return REUSE_BROKEN;
  }
  while (clockTicksSinceBoot() <= seen.startTime + 1) usleep(1000);
  if (!sendNumber(toFirst, descendant) || receiveNumber(fromFirst) != 0) return REUSE_NOT_FORCED;
  (void)signalProcesses(walk.processes, SIGTERM);
  return pidfdsHeld == c.pidfdsHeld ? REUSE_CLEAN : REUSE_HOLDING_WRONG;
}

// The namespace's first process: starts the walking process with its tree, and the
// process outside that tree that is given the descendant's pid.
int firstOfNamespace(const ReuseCase& c) {
  if (!enterPrivateMountNamespace().empty() || mount("proc", "/proc", "proc", 0, nullptr) != 0) return REUSE_BROKEN;
  int toWalker[2], fromWalker[2];
  if (pipe(toWalker) != 0 || pipe(fromWalker) != 0) return REUSE_BROKEN;
  const pid_t walker = fork();
  if (walker == 0) {
    int toParent[2], fromParent[2];
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 || pipe(toParent) != 0 || pipe(fromParent) != 0) {
      _exit(REUSE_BROKEN);
    }
    if (fork() == 0) {  // the parent, which reaps its child when told
      const pid_t descendant = fork();
      if (descendant == 0) {
        for (;;) pause();
      }
      if (!sendNumber(fromParent[1], descendant) || receiveNumber(toParent[0]) != 0) _exit(REUSE_BROKEN);
      (void)kill(descendant, SIGKILL);
      (void)waitpid(descendant, nullptr, 0);
      (void)sendNumber(fromParent[1], 0);
      for (;;) pause();
    }
    _exit(walkThenSignal(c, toParent[1], fromParent[0], toWalker[1], fromWalker[0]));
  }
  const long reused = receiveNumber(toWalker[0]);
  if (reused <= 1 || !writeNumberFile("/proc/sys/kernel/ns_last_pid", reused - 1)) return REUSE_NOT_FORCED;
  const pid_t victim = fork();
  if (victim == 0) {
    // Every signal blocked stays pending, for the check below.
    sigset_t all;
    sigfillset(&all);
    (void)sigprocmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
  }
  if (victim != reused) return REUSE_NOT_FORCED;
  (void)sendNumber(fromWalker[1], 0);
  int status = 0;
  if (waitpid(walker, &status, 0) != walker || !WIFEXITED(status)) return REUSE_BROKEN;
  const std::string pending = readFile("/proc/" + std::to_string(victim) + "/status");
  unsigned long long signals = 0;
  for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
    const std::string::size_type at = pending.find(field);
    if (at != std::string::npos) signals |= std::strtoull(pending.c_str() + at + std::strlen(field), nullptr, 16);
  }
  // Returning ends every process of the namespace, the victim among them.
  return signals != 0 ? REUSE_SIGNALLED : WEXITSTATUS(status);
}

TEST_P(PidReuse, ASignalAfterTheWalkMissesTheProcessGivenTheSeenPid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace and ns_last_pid";
  const ReuseCase c = GetParam();
  if (c.pidfdsHeld && syscall(SYS_pidfd_open, getpid(), 0) < 0) GTEST_SKIP() << "this kernel has no pidfds";
  const ProcessResult result = runInChild([&] {
    if (unshare(CLONE_NEWPID) != 0) return 10;
    const pid_t first = fork();
    if (first == 0) _exit(firstOfNamespace(c));
    int status = 0;
    if (first < 0 || waitpid(first, &status, 0) != first) return REUSE_BROKEN;
    return WIFEXITED(status) ? WEXITSTATUS(status) : REUSE_BROKEN;
  });
  if (result.exitCode == 10) GTEST_SKIP() << "no PID namespace of the test's own here";
  if (result.exitCode == REUSE_NOT_FORCED) GTEST_SKIP() << "ns_last_pid did not hand the pid on here";
  EXPECT_NE(result.exitCode, REUSE_SIGNALLED) << "the process given the pid got the signal meant for the one seen";
  EXPECT_NE(result.exitCode, REUSE_HOLDING_WRONG) << (c.pidfdsHeld ? "no pidfd held" : "pidfds held past the limit");
  EXPECT_EQ(result.exitCode, REUSE_CLEAN) << result.err;
}

INSTANTIATE_TEST_SUITE_P(DescendantProcesses, PidReuse,
                         ::testing::Values(ReuseCase{"Pidfds", 0, true}, ReuseCase{"StartTimes", 32, false}),
                         [](const ::testing::TestParamInfo<ReuseCase>& one) { return std::string(one.param.name); });

std::vector<pid_t> pidsOf(const std::vector<HeldProcess>& processes) {
  std::vector<pid_t> pids;
  for (const HeldProcess& process : processes) pids.push_back(process.pid);
  return pids;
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
  EXPECT_EQ(sorted(pidsOf(walkScope(scope).processes)), sorted(counted));
  EXPECT_EQ(sorted(pidsOf(walkScope(WalkScope{getpid(), std::string(), {}, std::string()}).processes)), sorted(all));

  // The shell is this process's to reap, after the freeze has killed it; the freeze reaps
  // as it kills, and may have taken its status already.
  ShellReaping reaping;
  reaping.shell = shell;
  const FreezeResult freeze = freezeAndKill(scope, reaping, FreezeLimits{secondsAfter(monotonicNow(), 10), 0});
  EXPECT_TRUE(freeze.allStopped);
  EXPECT_EQ(freeze.killed, static_cast<int>(counted.size()));
  const int status = reaping.shellEnded ? reaping.shellStatus : waitForEnd(shell);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  for (pid_t pid : detached) {
    EXPECT_TRUE(processExists(pid)) << pid;
    EXPECT_NE(processState(pid), 'T') << pid << " was left stopped";
  }
  for (pid_t pid : detached) (void)kill(pid, SIGKILL);
  ASSERT_TRUE(reapAll());
  for (pid_t pid : all) EXPECT_FALSE(processExists(pid)) << pid;
}

}  // namespace
