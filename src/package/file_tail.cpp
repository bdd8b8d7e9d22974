/*
 * Keeps a file's last bytes in memory and offers them as a read-only stdio stream. readFileTail
 * fills the copy; openFileTailStream then joins it and a caller-owned cursor to the two callbacks,
 * readTail and seekTail. The cursor counts in file offsets, not buffer offsets, and both callbacks
 * share it.
 */
#include "package/file_tail.h"

#include <cstring>

namespace {

extern "C" ssize_t readTail(void* cookie, char* buffer, std::size_t size) {
  FileTailCursor& cursor = *static_cast<FileTailCursor*>(cookie);
  const FileTail& tail = *cursor.tail;
  // Bytes before the copy are not held, so this is a read error and not an end of file, which a
  // reader could take for a short file.
  if (cursor.position < tail.start) {
    return -1;
  }
  const off_t end = tail.start + static_cast<off_t>(tail.size);
  if (cursor.position >= end) {
    return 0;
  }
  const off_t left = end - cursor.position;
  // Cut to what is left: with start 320 and size 680, a 100-byte read at position 990 yields 10
  // bytes, and the next one yields 0.
  const std::size_t count = left < static_cast<off_t>(size) ? static_cast<std::size_t>(left) : size;
  std::memcpy(buffer, tail.bytes + (cursor.position - tail.start), count);
  cursor.position += static_cast<off_t>(count);
  return static_cast<ssize_t>(count);
}

extern "C" int seekTail(void* cookie, off64_t* offset, int whence) {
  FileTailCursor& cursor = *static_cast<FileTailCursor*>(cookie);
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = cursor.position;
  } else if (whence == SEEK_END) {
    // The start plus the size is the file's own length, so offsets from the end match those in the
    // file.
    base = cursor.tail->start + static_cast<off_t>(cursor.tail->size);
  } else if (whence != SEEK_SET) {
    return -1;
  }
  const off_t position = base + static_cast<off_t>(*offset);
  if (position < 0) {
    return -1;
  }
  // Positions outside the copy are accepted here; only a later read fails or finds the end. The
  // new position must also go back through `offset`, where fopencookie expects it.
  cursor.position = position;
  *offset = position;
  return 0;
}

}  // namespace

bool readFileTail(FILE* file, off_t fileSize, FileTail& tail) {
  // A 1000-byte file gives size 680 and start 320; a 500-byte file gives 500 and 0.
  tail.size = fileSize < static_cast<off_t>(FILE_TAIL_SIZE) ? static_cast<std::size_t>(fileSize) : FILE_TAIL_SIZE;
  tail.start = fileSize - static_cast<off_t>(tail.size);
  return fseeko(file, tail.start, SEEK_SET) == 0 && std::fread(tail.bytes, 1, tail.size, file) == tail.size;
}

FILE* openFileTailStream(const FileTail& tail, FileTailCursor& cursor) {
  cursor.tail = &tail;
  cursor.position = 0;
  cookie_io_functions_t functions = {};
  // With no close callback, fclose leaves the tail and the cursor to their owner.
  functions.read = readTail;
  functions.seek = seekTail;
  return fopencookie(&cursor, "rb", functions);
}
