#pragma once

#include "common/run_settings.h"

// The stub's thread policy for this machine, decided once at the start of a run: the
// walk over the entries on up to one thread per CPU this process may use, at most
// MAX_EXTRACTION_THREADS; the pieces of an entry stored in pieces on one thread per such
// CPU, the entry's own among them, at most MAX_PIECE_THREADS (so that a machine of one
// CPU inflates them one after the other in the entry's thread, as fast as one stream;
// every walk thread may be on such an entry at once, its pieces' threads then share the
// CPUs with them); the archive copied beside a walk that runs in threads; a signature's
// digest on a worker for every such CPU but the reading thread's.
RunSettings decideRunSettings();
