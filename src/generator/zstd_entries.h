#pragma once

#include <cstdint>
#include <string>
#include <vector>

// minizip's zip writer (1.1) takes no method but stored and deflated. A Zstandard entry
// goes through it as a raw "deflated" one, its frames written as they are, and gets its
// own method, 93, in its local header and its central record once the archive is whole.

// A Zstandard entry written so: its record's place in the central directory and where its
// local header starts.
struct ZstdEntryMark {
  std::uint64_t record = 0;
  std::uint64_t localHeader = 0;
};

// Sets the method of the marked entries (in the order of their records) of the archive
// minizip has just finished writing into `archiveFd` (open for reading and writing; its
// end record without a comment, at its end). `archiveName` names it in messages.
//  0: done (nothing to do without marks).
// -1: the archive does not read as minizip wrote it, or cannot be rewritten; one message
//     written.
int markZstdEntries(int archiveFd, const std::string& archiveName, const std::vector<ZstdEntryMark>& marks);
