/*
 * Turns one count of usable CPUs into the run's thread limits.
 */
#include "launcher/run_policy.h"

#include "common/worker_threads.h"
#include "extract/entry_walk.h"

RunSettings decideRunSettings() {
  const unsigned cpus = usableCpus();
  RunSettings settings;
  settings.walkThreads = cpus < MAX_EXTRACTION_THREADS ? cpus : MAX_EXTRACTION_THREADS;
  settings.pieceThreads = cpus < MAX_PIECE_THREADS ? cpus : MAX_PIECE_THREADS;
  settings.copyAlongside = true;
  // One CPU gives 0 workers; the subtraction is unsigned, so it needs at least 1.
  settings.digestWorkers = cpus - 1;
  return settings;
}
