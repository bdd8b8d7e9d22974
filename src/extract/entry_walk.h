#pragma once

#include <minizip/unzip.h>

#include <cstdint>

#include "common/run_settings.h"
#include "extract/archive_directory.h"
#include "extract/archive_stream.h"
#include "extract/extract_entry.h"

// The walk over an archive's entries. Whether it runs in one thread or several, and
// whichever way each entry's data goes, its result is that of the plain walk in archive
// order: the same files, modes and dates, the same lines in entry order, the same
// result; the first entry that fails ends it, and nothing of the entries after it stays.

// Each extraction thread holds up to about 600 KiB (its buffers, inflaters and handle):
// eight stay well within the stub's memory bound. More gained nothing measurable.
constexpr unsigned MAX_EXTRACTION_THREADS = 8;
// A piece thread holds only an inflater and two mappings of at most a piece each.
constexpr unsigned MAX_PIECE_THREADS = 16;

// How a walk runs.
struct WalkSettings {
  unsigned threads = 0;       // 0: chosen by chooseWalkThreads under `run`
  bool minizipOnly = false;   // every entry's data through minizip's own stream
  unsigned pieceThreads = 0;  // for an entry in independent pieces; 0: the run's
  RunSettings run;            // the run's thread policy, decided at its front
};

// The threads of the walk over `recordCount` entries of an archive of `archiveBytes`
// bytes: 1, the plain walk, for fewer than two entries or where walkMayRunThreaded says
// no; else the settings' walkThreads, at most one per entry.
unsigned chooseWalkThreads(std::uint64_t recordCount, std::uint64_t archiveBytes, const RunSettings& settings);

// Walks the entries that `directory`, the structure check of the archive, found, from the
// one the freshly opened `archive` stands on, into the directory `extractionDir` (entry
// names are relative to it); `file` reads the same archive, which may still be arriving
// (nothing is printed before it all has). Runs under the caller's umask less its owner
// bits, and gives the caller's back.
// 0: every entry is intact on disk or was refused for its name. Otherwise the code of the
// first entry or step that failed (a minizip or zlib code, or UNZ_ERRNO), after its message
// on standard output; UNZ_ERRNO without a message when a termination signal ended it or
// the archive never arrived whole (nothing of the walk stays then).
int extractAllEntries(unzFile archive, const ArchiveDirectory& directory, const SharedArchive& file, int extractionDir,
                      const WalkSettings& settings);
