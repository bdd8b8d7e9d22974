/*
 * Counts the CPUs open to the process, starts threads with a narrowed signal mask and bounds
 * condition waits. A new thread inherits its creator's mask, so the caller's mask is changed
 * before the creation and restored after it. The functions share no state.
 */
#include "common/worker_threads.h"

#include <sched.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <initializer_list>

unsigned usableCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
    return 1;
  }
  const int count = CPU_COUNT(&cpus);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool startWorkerThread(pthread_t& thread, void* (*run)(void*), void* argument, std::size_t stackSize) {
  sigset_t blocked;
  sigset_t previous;
  (void)sigfillset(&blocked);
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) {
    (void)sigdelset(&blocked, signalNumber);
  }
  (void)pthread_sigmask(SIG_BLOCK, &blocked, &previous);  // valid arguments: always 0
  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) {
    (void)pthread_attr_setstacksize(&attributes, stackSize);  // too small a size keeps the default
  }
  const int error = pthread_create(&thread, sized ? &attributes : nullptr, run, argument);
  if (sized) {
    (void)pthread_attr_destroy(&attributes);
  }
  (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // the set taken above: always 0
  // pthread_create returns its error rather than setting errno; storing it after the cleanup calls
  // keeps them from overwriting it.
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

// Returns with `lock` held again after a signal, a timeout or a spurious wakeup alike, so the
// caller must recheck its condition.
void waitAtMost(pthread_cond_t& condition, pthread_mutex_t& lock, long nanoseconds) {
  struct timespec until;
  (void)clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += nanoseconds;
  // The wait takes an absolute time and rejects a tv_nsec of a full second: 900000000 plus
  // 200000000 becomes 100000000 and one more second.
  while (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    until.tv_sec += 1;
  }
  (void)pthread_cond_timedwait(&condition, &lock, &until);  // a timeout is one of its ends
}
