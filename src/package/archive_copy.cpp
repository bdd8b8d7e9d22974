#include "package/archive_copy.h"

#include <cstdlib>
#include <memory>

#include "common/termination.h"
#include "common/messages.h"

namespace {
struct FreeDeleter {
  void operator()(char* memory) const { std::free(memory); }
};
}  // namespace

int copyArchiveBytes(FILE* package, FILE* archive, std::uint32_t length, const char* archivePath) {
  std::unique_ptr<char, FreeDeleter> heapBuffer(static_cast<char*>(std::malloc(ARCHIVE_COPY_BUFFER_SIZE)));
  char fallbackBuffer[ARCHIVE_COPY_FALLBACK_SIZE];
  char* buffer = heapBuffer ? heapBuffer.get() : fallbackBuffer;
  const std::size_t bufferSize = heapBuffer ? ARCHIVE_COPY_BUFFER_SIZE : ARCHIVE_COPY_FALLBACK_SIZE;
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
