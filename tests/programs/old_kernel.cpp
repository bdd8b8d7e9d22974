// Runs a program as the oldest kernel the stub claims to run on would: every system call
// or flag that came later fails the way that kernel fails it, ENOSYS for a call it does
// not have, EINVAL for an option or flag it does not know. A seccomp filter does it, for
// the 32-bit and the 64-bit calls alike, and stays on the program and all it starts.
//
//   sfx_old_kernel PROGRAM [ARGUMENT...]
//
// Exits with 125 when the filter cannot be installed, 126 when PROGRAM cannot be run.
#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Calls that came after Linux 3.2 and that the C library or the stub may make. The
// 32-bit calls on 64-bit times (Linux 5.1) count too: the 32-bit C library tries them
// first for every clock, timeout and file time.
const char* const LATER_CALLS[] = {
    "statx",
    "pidfd_open",
    "pidfd_send_signal",
    "pidfd_getfd",
    "clone3",
    "getrandom",
    "copy_file_range",
    "close_range",
    "faccessat2",
    "openat2",
    "rseq",
    "memfd_create",
    "renameat2",
    "execveat",
    "membarrier",
    "preadv2",
    "pwritev2",
    "mlock2",
    "fallocate",
    "epoll_pwait2",
    "futex_waitv",
    "process_madvise",
    "clock_gettime64",
    "clock_settime64",
    "clock_adjtime64",
    "clock_getres_time64",
    "clock_nanosleep_time64",
    "timer_gettime64",
    "timer_settime64",
    "timerfd_gettime64",
    "timerfd_settime64",
    "utimensat_time64",
    "pselect6_time64",
    "ppoll_time64",
    "io_pgetevents_time64",
    "recvmmsg_time64",
    "mq_timedsend_time64",
    "mq_timedreceive_time64",
    "semtimedop_time64",
    "rt_sigtimedwait_time64",
    "futex_time64",
    "sched_rr_get_interval_time64",
};

// Options of older calls that came later: the old kernel refuses them as unknown.
constexpr int PR_SET_CHILD_SUBREAPER_OPTION = 36;  // Linux 3.4
constexpr int PR_GET_CHILD_SUBREAPER_OPTION = 37;
constexpr int MADV_POPULATE_READ_ADVICE = 22;  // Linux 5.14
constexpr int MADV_POPULATE_WRITE_ADVICE = 23;
constexpr unsigned long TMPFILE_FLAG = 020000000;  // __O_TMPFILE, Linux 3.11

// Adds the rule where the filter's architectures have the call; a name none of them
// knows is no error (the 64-bit calls lack the *_time64 ones).
bool add(scmp_filter_ctx filter, int error, const char* name, unsigned count, const scmp_arg_cmp* comparisons) {
  const int call = seccomp_syscall_resolve_name(name);
  if (call == __NR_SCMP_ERROR) {
    return true;
  }
  const int added =
      seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(static_cast<unsigned>(error)), call, count, comparisons);
  if (added != 0 && added != -EDOM) {
    std::fprintf(stderr, "sfx_old_kernel: rule for %s: %s\n", name, std::strerror(-added));
    return false;
  }
  return true;
}

bool addRules(scmp_filter_ctx filter) {
  for (const char* name : LATER_CALLS) {
    if (!add(filter, ENOSYS, name, 0, nullptr)) {
      return false;
    }
  }
  const scmp_arg_cmp subreaperSet = SCMP_A0(SCMP_CMP_EQ, PR_SET_CHILD_SUBREAPER_OPTION);
  const scmp_arg_cmp subreaperGet = SCMP_A0(SCMP_CMP_EQ, PR_GET_CHILD_SUBREAPER_OPTION);
  const scmp_arg_cmp populateRead = SCMP_A2(SCMP_CMP_EQ, MADV_POPULATE_READ_ADVICE);
  const scmp_arg_cmp populateWrite = SCMP_A2(SCMP_CMP_EQ, MADV_POPULATE_WRITE_ADVICE);
  const scmp_arg_cmp tmpfileAt = SCMP_A2(SCMP_CMP_MASKED_EQ, TMPFILE_FLAG, TMPFILE_FLAG);
  const scmp_arg_cmp tmpfile = SCMP_A1(SCMP_CMP_MASKED_EQ, TMPFILE_FLAG, TMPFILE_FLAG);
  return add(filter, EINVAL, "prctl", 1, &subreaperSet) && add(filter, EINVAL, "prctl", 1, &subreaperGet) &&
         add(filter, EINVAL, "madvise", 1, &populateRead) && add(filter, EINVAL, "madvise", 1, &populateWrite) &&
         add(filter, EINVAL, "openat", 1, &tmpfileAt) && add(filter, EINVAL, "open", 1, &tmpfile);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sfx_old_kernel PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    std::fprintf(stderr, "sfx_old_kernel: seccomp_init failed\n");
    return 125;
  }
  // The 32-bit stub makes its calls through the i386 entry; both get the rules.
  int added = seccomp_arch_add(filter, SCMP_ARCH_X86);
  if (added != 0 && added != -EEXIST) {
    std::fprintf(stderr, "sfx_old_kernel: no i386 calls: %s\n", std::strerror(-added));
    return 125;
  }
  if (!addRules(filter) || seccomp_load(filter) != 0) {
    std::fprintf(stderr, "sfx_old_kernel: the filter does not load\n");
    return 125;
  }
  seccomp_release(filter);
  execv(argv[1], argv + 1);
  std::fprintf(stderr, "sfx_old_kernel: %s: %s\n", argv[1], std::strerror(errno));
  return 126;
}
