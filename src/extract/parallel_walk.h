#pragma once

#include <minizip/unzip.h>

#include "extract/archive_directory.h"
#include "extract/extract_entry.h"

// The walk with `threads` extraction threads beside the calling one, each with a minizip
// handle of its own on the context's archive descriptor. Entries are handed out in archive order and finish
// in any; the calling thread takes them back in order, prints each one's lines and keeps
// its result. An entry whose path depends on an earlier one (path_conflicts.h) starts
// only once every earlier entry is done and intact. At the first entry that fails, the
// threads stop, everything from that entry on is undone, and the plain walk takes over
// from it, so its messages and partial files are the plain walk's. The threads block the
// termination signals; the calling thread sees them and stops the walk within one wait.
// `archive`, freshly opened, stands on the first entry; the walk uses it to read the
// directory. `context` is the plain walk's; each thread gets its own scratch.
// While the archive is still arriving (the context's `arrival`), the threads read what has
// arrived and nothing is taken back: should it never arrive whole, all is undone.
// Results as extractAllEntries. Falls back to the plain walk when no thread starts.
int walkEntriesInParallel(unzFile archive, const ArchiveDirectory& directory, unsigned threads,
                          const EntryContext& context);
