#pragma once

#include "common/run_settings.h"

// The stub's thread policy for this machine, decided once at the start of a run: the
// walk over the entries on up to one thread per CPU this process may use, at most
// MAX_EXTRACTION_THREADS; the archive copied beside a walk that runs in threads; a
// signature's digest on a worker for every such CPU but the reading thread's.
RunSettings decideRunSettings();
