#pragma once

#include <sys/types.h>

#include <string>

// A bound on the processes of a tree a test starts that nothing in the tree can pass, for
// whatever forks in a loop (a PID hopper, or a stub that fails to reap what such a
// process leaves): a zombie counts until it is reaped, so a tree that leaves too many
// meets the bound rather than the machine's PID space. In order of preference:
// - a pids cgroup of the test's own below the test's cgroup, with pids.max set: cgroup v1
//   under /sys/fs/cgroup/pids, or v2 at /sys/fs/cgroup where the test's cgroup already
//   enables pids for its children (the helper changes no controller setting);
// - user nobody with RLIMIT_NPROC, which counts all of nobody's processes on the machine:
//   the limit is the bound plus those nobody runs already, so another user's processes
//   beside the test may leave the tree less than the bound, never more.
// SFX_TEST_PID_BOUND=nproc in the environment skips the cgroups, to try the fallback.
struct PidBound {
  std::string cgroupDir;  // the cgroup the tree runs in; empty with the fallback
  bool asNobody = false;  // the fallback: the tree runs as nobody under RLIMIT_NPROC
  uid_t uid = 0;
  gid_t gid = 0;
  long processLimit = 0;  // the RLIMIT_NPROC the fallback sets
};

// Sets up a bound of `maxPids` processes in `bound`: empty on success, else why there is
// none, for GTEST_SKIP (a test must not run its loop unbounded).
std::string makePidBound(long maxPids, PidBound& bound);

// For a forked child about to run the bounded program: joins the cgroup and checks that
// /proc/self/cgroup shows it, or sets RLIMIT_NPROC and becomes nobody. 0, or -1 when the
// bound does not hold, after which the child must not run the program. Async-signal-safe
// apart from its allocations, as the single-threaded children of the tests need.
int enterPidBound(const PidBound& bound);

// Removes the cgroup, once every process in it has ended; a test failure when it cannot.
void removePidBound(PidBound& bound);
