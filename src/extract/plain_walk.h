#pragma once

#include <minizip/unzip.h>

#include <cstdint>

#include "extract/archive_directory.h"
#include "extract/extract_entry.h"

// The plain walk, in this thread, from entry `first`, on which `archive` stands: each
// entry's lines are printed once it is done. Same results as extractAllEntries (entry_walk.h).
// In the check mode (`context.check`) each entry's log goes to the check's report instead,
// and a failed step to the next entry is noted there: nothing is printed.
int walkEntriesInOrder(unzFile archive, const ArchiveDirectory& directory, std::uint64_t first,
                       const EntryContext& context);

// The plain walk from the first entry once the whole archive has arrived (the context's
// `arrival`), since it prints as it goes; UNZ_ERRNO with nothing done or said when the
// archive never arrives whole.
int walkEntriesOnceArrived(unzFile archive, const ArchiveDirectory& directory, const EntryContext& context);
