#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

#include "common/file_arrival.h"
#include "extract/entry_spans.h"

// The structure of a ZIP archive as a whole, checked before anything is unpacked: the
// central directory holds exactly the records its end record counts, no two entries
// share bytes, no entry reaches into the directory, every entry can be placed, and its
// local header bears the name its central record does.
// minizip trusts the end record's count and each record's offsets: a count that is too
// low unpacks part of the payload as if it were whole, and entries that share one run
// of compressed data expand a small archive without limit.

// What the check found, to hold the unpacking walk to it.
struct ArchiveDirectory {
  std::uint64_t recordCount = 0;      // records in the central directory: the entries to walk
  std::uint64_t countField = 0;       // the entry count the end record states
  std::uint64_t directoryOffset = 0;  // the first record's offset, as recorded
  EntrySpans spans;                   // one per record, in central-directory order, pairwise disjoint
};

// Where the check keeps the places of an archive too large for its memory, unless the
// caller names a directory of its own (the stub: the run's working directory).
constexpr char DEFAULT_SPILL_DIR[] = "/tmp";

// checkArchiveWindow's result when the archive could not be checked at all.
constexpr int ARCHIVE_NOT_CHECKED = -2;

// Checks the ZIP archive that fills the `size` bytes of the file at `path` from byte
// `start` on (an archive inside a package is checked in place). It finds the end records
// the way minizip does in what it is shown of the archive (end_record_view.h: up to the
// end of the last end record, behind a comment of any length), the zip64 locator nearest
// that end, else the plain end record, so both see one directory; zip64 records count
// only as other readers find them, the locator right before the plain end record and
// the zip64 end record right before it, with the plain record's values the same or
// deferring to theirs. A plain count of 0xffff with no zip64 records stands for that many or more:
// writers without zip64 end records store larger counts so.
//  0: intact; `directory` filled.
// -1: not intact, or unreadable; `reason` says why, in words that fit after "the
//     archive is not intact: ". Nothing is printed: the stub and the generator word it
//     for their users. Names in `reason` have their control bytes escaped.
// ARCHIVE_NOT_CHECKED: the places of the entries of a large archive cannot be kept in a
//     file in `spillDir` (a full disk, for one); `reason` says why, in words that fit after
//     "the archive cannot be checked: ". Nothing is printed.
// Time O(n log n) for n entries, with one small read per entry. Memory stays below 2 MiB
// whatever n: beyond SPANS_HELD_IN_MEMORY entries, 24 bytes per entry go to a temporary
// file without a name in `spillDir` (48 while a directory whose records do not follow
// their local headers is sorted), for as long as `directory` lives.
int checkArchiveWindow(const std::string& path, std::uint64_t start, std::uint64_t size, ArchiveDirectory& directory,
                       std::string& reason, const std::string& spillDir = DEFAULT_SPILL_DIR);

// checkArchiveWindow over the whole file at `path`.
int checkArchiveFile(const std::string& path, ArchiveDirectory& directory, std::string& reason,
                     const std::string& spillDir = DEFAULT_SPILL_DIR);

// checkArchiveFile over the open `file`, whose bytes may still be arriving: each read
// waits for them, and one that cannot arrive reads as an error ("cannot read it: ...").
int checkArchiveDescriptor(int file, FileArrival* arrival, ArchiveDirectory& directory, std::string& reason,
                           const std::string& spillDir = DEFAULT_SPILL_DIR);

// checkArchiveWindow over the open `file`, all of whose bytes are there; a window that
// reaches past the file's end is cut there, as SharedArchive's is.
int checkArchiveDescriptorWindow(int file, std::uint64_t start, std::uint64_t size, ArchiveDirectory& directory,
                                 std::string& reason, const std::string& spillDir = DEFAULT_SPILL_DIR);

// True when the data minizip opened for the entry of central-directory place `index`,
// `compressedSize` bytes from archive position `dataPosition` (unzGetCurrentFileZStreamPos64),
// lies inside that entry's span: the bytes read are the bytes the check vouched for,
// whatever minizip made of the record's extra fields. Reads only: safe from several
// threads at once. false too when a spilled place cannot be read back.
bool isCheckedEntryData(const ArchiveDirectory& directory, std::uint64_t index, std::uint64_t dataPosition,
                        std::uint64_t compressedSize);

// True when minizip, on the freshly opened `archive`, counts the entries the check's end
// record counts and starts at the same first record: the walk then reads the directory
// that was checked.
bool walksCheckedDirectory(unzFile archive, const ArchiveDirectory& directory);
