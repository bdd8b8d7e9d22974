#pragma once

#include <cstdint>

// Below this size a file is worked on in the calling thread alone: starting threads
// would cost more than they save, and a tiny package starts no slower. The copy out of
// the package and the unpacking after it take the same bound, so that the copy runs
// beside the unpacking exactly when the unpacking has threads to keep busy.
constexpr std::uint64_t THREADED_WORK_MIN_BYTES = 1u << 20;

// The CPUs this process may run on (sched_getaffinity), at least 1.
unsigned usableCpus();
