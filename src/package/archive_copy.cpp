#include "package/archive_copy.h"

#include <cstdlib>
#include <memory>

#include "common/heap_buffer.h"
#include "common/messages.h"
#include "common/termination.h"

int copyArchiveBytes(FILE* package, FILE* archive, std::uint32_t length, const char* archivePath) {
  // A small archive needs no more than its own size: no large allocation, which the C
  // library would map and unmap for this one copy.
  const std::size_t wanted = length < ARCHIVE_COPY_BUFFER_SIZE ? length : ARCHIVE_COPY_BUFFER_SIZE;
  HeapBuffer heapBuffer;
  if (wanted > ARCHIVE_COPY_FALLBACK_SIZE) {
    heapBuffer.reset(static_cast<char*>(std::malloc(wanted)));
  }
  char fallbackBuffer[ARCHIVE_COPY_FALLBACK_SIZE];
  char* buffer = heapBuffer ? heapBuffer.get() : fallbackBuffer;
  const std::size_t bufferSize = heapBuffer ? wanted : ARCHIVE_COPY_FALLBACK_SIZE;
  std::uint64_t copied = 0;
  while (copied < length) {
    // A run asked to end stops here; the caller sees the signal and reports no short copy.
    if (pendingTerminationSignal() != 0) {
      break;
    }
    std::size_t count = std::fread(buffer, 1, bufferSize, package);
    if (count == 0) {
      break;
    }
    // The bytes after the archive belong to the trailer.
    if (copied + count > length) {
      count = static_cast<std::size_t>(length - copied);
    }
    if (std::fwrite(buffer, 1, count, archive) != count) {
      printError("Failed to write on file %s, might be out of space\n", archivePath);
      return -4;
    }
    copied += count;
  }
  return copied == length ? 0 : -5;
}
