#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "package/layout.h"
#include "package/signature_block.h"

// The last bytes of a file, read from it once. A signed package's block and trailer are
// parsed from this copy and digested from it too, so the bytes checked are the bytes used:
// whoever can write the file cannot change them between the check and the use.

// Room for the largest trailer and a signature block after it.
constexpr std::size_t FILE_TAIL_SIZE = MAX_EXTRA_TOOL_SECTIONS * EXTRA_TOOL_SECTION_SIZE + COMMAND_SECTION_DISTANCE +
                                       SIGNATURE_BLOCK_SIZE;
static_assert(FILE_TAIL_SIZE == 680, "680 = 288 + 300 + 92");

struct FileTail {
  off_t start = 0;       // the file offset of bytes[0]
  std::size_t size = 0;  // FILE_TAIL_SIZE, or the whole file when it is shorter
  unsigned char bytes[FILE_TAIL_SIZE] = {};
};

// Reads the last `tail.size` bytes of `file`, which is `fileSize` bytes long.
// true: read. false: a seek or read failed (nothing written).
bool readFileTail(FILE* file, off_t fileSize, FileTail& tail);

// Where a stream over a tail stands; the caller keeps it while the stream is open.
struct FileTailCursor {
  const FileTail* tail = nullptr;
  off_t position = 0;
};

// A read-only stream over `tail` on which every byte stands at its offset in the file, so
// that the readers of a file's trailer read the copy as they would the file. A read before
// the tail's start fails; past the file's end it finds the end. Null when the C library
// cannot make a stream (nothing written). Closed with fclose.
FILE* openFileTailStream(const FileTail& tail, FileTailCursor& cursor);
