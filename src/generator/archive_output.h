#pragma once

#include <minizip/ioapi.h>

#include <cstdint>
#include <vector>

// The file minizip's zip writer writes an archive through. minizip seeks back to every
// entry's local header to fill in its sizes and CRC-32, and through stdio each of those
// seeks costs a flush and two system calls; here the bytes wait in a buffer large enough
// that the seek back to a small entry lands inside it, so a payload of many small files
// is written in large blocks.
struct ArchiveOutput {
  int fd = -1;  // the caller's, open for writing; never closed here
  std::vector<unsigned char> buffer;
  std::uint64_t bufferStart = 0;  // the file offset of buffer[0]
  std::size_t buffered = 0;       // bytes of the buffer that hold data
  std::uint64_t position = 0;     // where the next write goes
  std::uint64_t end = 0;          // the file's length once the buffer is written out
  int error = 0;                  // errno of the first failed write, kept for the messages
};

// File functions for zipOpen2_64 that write through `output.fd`, which the caller opened
// and keeps: the path handed to zipOpen2_64 names the archive in messages only and is
// never opened, so no name can lead the writer to another file. Closing the archive
// writes out the buffer and leaves the descriptor open. minizip reports a failed write,
// seek or close as ZIP_ERRNO; `output.error` then says why.
zlib_filefunc64_def archiveOutputFunctions(ArchiveOutput& output);
