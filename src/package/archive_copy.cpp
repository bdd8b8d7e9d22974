#include "package/archive_copy.h"

#include "common/messages.h"

int copyArchiveBytes(FILE* package, FILE* archive, std::uint32_t length, const char* archivePath) {
  char buffer[ARCHIVE_COPY_BUFFER_SIZE];
  std::uint64_t copied = 0;
  while (copied < length) {
    std::size_t count = std::fread(buffer, 1, ARCHIVE_COPY_BUFFER_SIZE, package);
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
