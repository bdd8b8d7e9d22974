#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Below this size a file is worked on in the calling thread alone: starting threads
// would cost more than they save, and a tiny package starts no slower. The copy out of
// the package and the unpacking after it take the same bound, so that the copy runs
// beside the unpacking exactly when the unpacking has threads to keep busy.
constexpr std::uint64_t THREADED_WORK_MIN_BYTES = 1u << 20;

// The CPUs this process may run on (sched_getaffinity), at least 1; 1 when the system
// cannot say. Every thread count of the stub and the generator starts from this.
unsigned usableCpus();

// Starts `run(argument)` on a thread of `stackSize` bytes of stack (the default size when
// that cannot be set), with every signal blocked in it but those a fault raises in the
// thread itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, which the kernel delivers
// blocked or not): the termination signals, and any other sent to the process, land on
// the main thread alone, which records them or holds them off. The caller's own mask is
// as before on return. The one way this code starts a thread.
// true when the thread runs; false with errno set to pthread_create's error.
bool startWorkerThread(pthread_t& thread, void* (*run)(void*), void* argument, std::size_t stackSize);

// Waits on `condition`, with `lock` held, for at most `nanoseconds`: a signal does not end
// a condition wait, so a thread that must see one soon wakes this often.
void waitAtMost(pthread_cond_t& condition, pthread_mutex_t& lock, long nanoseconds);
