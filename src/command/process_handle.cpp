#include "command/process_handle.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "command/process_stat.h"

// Older C libraries have neither wrappers nor these names; the numbers are the same on
// every architecture the stub is built for (the table common to all since Linux 5.1).
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace {

// Descriptors kept free below the limit: a walk has a few /proc files and directories
// open at once, the run a few of its own.
const int FREE_DESCRIPTORS = 32;

// Set once pidfd_open has said the kernel has no pidfds (ENOSYS), or a seccomp filter
// refuses them (EPERM, which pidfd_open itself never gives): no use asking again.
bool noPidfds = false;

}  // namespace

int pidfdCeiling() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    return INT_MAX;
  }
  const int ceiling = static_cast<int>(limit.rlim_cur) - FREE_DESCRIPTORS;
  return ceiling > 0 ? ceiling : 0;
}

OwnedDescriptor openPidfd(pid_t pid, int ceiling) {
  if (noPidfds) {
    return OwnedDescriptor();
  }
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) {
      noPidfds = true;
    }
    return OwnedDescriptor();
  }
  OwnedDescriptor held(static_cast<int>(fd));
  if (held.fd >= ceiling) {
    return OwnedDescriptor();  // closes it: the start time has to do for this one
  }
  return held;
}

SignalOutcome signalHeldProcess(const HeldProcess& process, int signalNumber) {
  long result = 0;
  if (process.pidfd.fd >= 0) {
    result = syscall(SYS_pidfd_send_signal, process.pidfd.fd, signalNumber, nullptr, 0);
  } else {
    ProcessStat stat;
    if (!readProcessStat(process.pid, stat) || stat.startTime != process.startTime) {
      return SignalOutcome::GONE;
    }
    result = kill(process.pid, signalNumber);
  }
  if (result == 0) {
    return SignalOutcome::SENT;
  }
  return errno == EPERM ? SignalOutcome::REFUSED : SignalOutcome::GONE;
}

bool stillHoldsPid(const HeldProcess& process) {
  return signalHeldProcess(process, 0) != SignalOutcome::GONE;
}
