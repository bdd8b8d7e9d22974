#pragma once

#include <minizip/unzip.h>

#include <cstdint>

#include "extract/archive_directory.h"
#include "extract/archive_stream.h"
#include "extract/extract_entry.h"

// The walk over an archive's entries. Whether it runs in one thread or several, and
// whichever way each entry's data goes, its result is that of the plain walk in archive
// order: the same files, modes and dates, the same lines in entry order, the same
// result; the first entry that fails ends it, and nothing of the entries after it stays.

// How a walk runs; the defaults are the stub's.
struct WalkSettings {
  unsigned threads = 0;       // 0: chosen from the archive and the CPUs this process may use
  bool minizipOnly = false;   // every entry's data through minizip's own stream
  unsigned pieceThreads = 0;  // for an entry in independent pieces; 0: chosen from the CPUs
};

// Walks the entries that `directory`, the structure check of the archive, found, from the
// one the freshly opened `archive` stands on; `file` reads the same archive, which may
// still be arriving (nothing is printed before it all has). Runs under the caller's umask
// less its owner bits, and gives the caller's back.
// 0: every entry is intact on disk or was refused for its name. Otherwise the code of the
// first entry or step that failed (a minizip or zlib code, or UNZ_ERRNO), after its message
// on standard output; UNZ_ERRNO without a message when a termination signal ended it or
// the archive never arrived whole (nothing of the walk stays then).
int extractAllEntries(unzFile archive, const ArchiveDirectory& directory, const SharedArchive& file,
                      const WalkSettings& settings);

// The plain walk, in this thread, from entry `first`, on which `archive` stands: each
// entry's lines are printed once it is done. Same results as extractAllEntries.
int walkEntriesInOrder(unzFile archive, const ArchiveDirectory& directory, std::uint64_t first,
                       const EntryContext& context);

// The plain walk from the first entry once the whole archive has arrived (the context's
// `arrival`), since it prints as it goes; UNZ_ERRNO with nothing done or said when the
// archive never arrives whole.
int walkEntriesOnceArrived(unzFile archive, const ArchiveDirectory& directory, const EntryContext& context);
