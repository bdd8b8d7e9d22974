#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Below this size a file is worked on in the calling thread alone: starting threads
// would cost more than they save, and a tiny package starts no slower. The copy out of
// the package and the unpacking after it take the same bound, so that the copy runs
// beside the unpacking exactly when the unpacking has threads to keep busy.
constexpr std::uint64_t THREADED_WORK_MIN_BYTES = 1u << 20;

// The CPUs this process may run on (sched_getaffinity), at least 1.
unsigned usableCpus();

// Starts `run(argument)` on a thread of `stackSize` bytes of stack, with SIGTERM, SIGHUP,
// SIGINT and SIGQUIT blocked in it, so that only the run's main thread records them. The
// caller's own mask is as before on return. true when the thread runs.
bool startWorkerThread(pthread_t& thread, void* (*run)(void*), void* argument, std::size_t stackSize);

// Waits on `condition`, with `lock` held, for at most `nanoseconds`: a signal does not end
// a condition wait, so a thread that must see one soon wakes this often.
void waitAtMost(pthread_cond_t& condition, pthread_mutex_t& lock, long nanoseconds);
