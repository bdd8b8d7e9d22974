/*
 * Permits threads only when the settings and the size both do.
 */
#include "common/run_settings.h"

#include "common/worker_threads.h"

bool walkMayRunThreaded(const RunSettings& settings, std::uint64_t archiveBytes) {
  return settings.walkThreads > 1 && archiveBytes >= THREADED_WORK_MIN_BYTES;
}
