#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <vector>

// The structure of a ZIP archive as a whole, checked before anything is unpacked: the
// central directory holds exactly the records its end record counts, no two entries
// share bytes, no entry reaches into the directory, and every entry can be placed.
// minizip trusts the end record's count and each record's offsets: a count that is too
// low unpacks part of the payload as if it were whole, and entries that share one run
// of compressed data expand a small archive without limit.

// Where one entry lies in the archive: its local header and its data, [begin, end).
struct EntrySpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t index = 0;  // its record's place in the central directory, from 0
};

// What the check found, to hold the unpacking walk to it.
struct ArchiveDirectory {
  std::uint64_t recordCount = 0;      // records in the central directory: the entries to walk
  std::uint64_t countField = 0;       // the entry count the end record states
  std::uint64_t directoryOffset = 0;  // the first record's offset, as recorded
  std::vector<EntrySpan> spans;       // one per record, sorted by begin, pairwise disjoint
};

// Checks the ZIP archive that fills the `size` bytes of the file at `path` from byte
// `start` on (an archive inside a package is checked in place). It finds the end records
// the way minizip does (the zip64 locator nearest the end, else the plain end record
// nearest the end), so both see one directory; zip64 records count only as other
// readers find them, the locator right before the plain end record and the zip64 end
// record right before it, with the plain record's values the same or deferring to
// theirs. A plain count of 0xffff with no zip64 records stands for that many or more:
// writers without zip64 end records store larger counts so.
//  0: intact; `directory` filled.
// -1: not intact, or unreadable; `reason` says why, in words that fit after "the
//     archive is not intact: ". Nothing is printed: the stub and the generator word it
//     for their users. Names in `reason` have their control bytes escaped.
// Time O(n log n) and memory O(n) for n entries, with one small read per entry.
int checkArchiveWindow(const std::string& path, std::uint64_t start, std::uint64_t size, ArchiveDirectory& directory,
                       std::string& reason);

// checkArchiveWindow over the whole file at `path`.
int checkArchiveFile(const std::string& path, ArchiveDirectory& directory, std::string& reason);

// True when the data minizip opened for the entry of central-directory place `index`,
// `compressedSize` bytes from archive position `dataPosition` (unzGetCurrentFileZStreamPos64),
// lies inside that entry's span: the bytes read are the bytes the check vouched for,
// whatever minizip made of the record's extra fields.
bool isCheckedEntryData(const ArchiveDirectory& directory, std::uint64_t index, std::uint64_t dataPosition,
                        std::uint64_t compressedSize);

// True when minizip, on the freshly opened `archive`, counts the entries the check's end
// record counts and starts at the same first record: the walk then reads the directory
// that was checked.
bool walksCheckedDirectory(unzFile archive, const ArchiveDirectory& directory);
