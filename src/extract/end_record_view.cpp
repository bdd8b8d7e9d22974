/*
 * Finds where an archive's last end record stops, by searching its final bytes backwards for the
 * record's signature.
 */
#include "extract/end_record_view.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/whole_io.h"

std::uint64_t endRecordViewLength(const unsigned char* tail, std::uint64_t tailSize, std::uint64_t size) {
  if (tailSize < SIGNATURE_SIZE) {
    return size;
  }
  // Testing before the decrement lets the unsigned offset reach 0 without wrapping.
  for (std::uint64_t at = tailSize - SIGNATURE_SIZE + 1; at-- > 0;) {
    if (std::memcmp(tail + at, END_RECORD_SIGNATURE, SIGNATURE_SIZE) == 0) {
      // Turns an offset in the tail into one in the archive. If all 1000 bytes are the tail and
      // the signature is at 878, the 22-byte record ends at 900.
      return tailSize - at >= END_RECORD_SIZE ? size - tailSize + at + END_RECORD_SIZE : size;
    }
  }
  return size;
}

std::uint64_t endRecordViewLength(int fd, FileArrival* arrival, std::uint64_t start, std::uint64_t size) {
  const std::uint64_t tailSize = std::min(size, END_RECORD_REACH);
  const std::uint64_t from = start + size - tailSize;
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  if (!awaitFileBytes(arrival, from, from + tailSize) ||
      !readFullyAt(fd, tail.data(), tail.size(), static_cast<off_t>(from))) {
    return size;
  }
  return endRecordViewLength(tail.data(), tailSize, size);
}
