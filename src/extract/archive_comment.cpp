#include "extract/archive_comment.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/little_endian.h"
#include "common/whole_io.h"
#include "extract/end_record_view.h"
#include "extract/zip_format.h"

namespace {

// The end record's last field, the 16-bit comment length, ends the record.
constexpr std::uint64_t COMMENT_LENGTH_SIZE = 2;
constexpr std::uint64_t COMMENT_LENGTH_OFFSET = END_RECORD_SIZE - COMMENT_LENGTH_SIZE;
static_assert(COMMENT_LENGTH_OFFSET == 20, "the comment length field ends the 22-byte end record");

}  // namespace

int readArchiveComment(int fd, std::uint64_t start, std::uint64_t size, ArchiveComment& comment) {
  const std::uint64_t tailSize = std::min(size, END_RECORD_REACH);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  if (!readFullyAt(fd, tail.data(), tail.size(), static_cast<off_t>(start + size - tailSize))) {
    return -1;
  }
  // The view minizip and the structure check are shown ends with the record they take;
  // `size` itself when there is none, or its record is cut short by the end.
  const std::uint64_t recordEnd = endRecordViewLength(tail.data(), tailSize, size);
  const std::uint64_t tailStart = size - tailSize;
  if (recordEnd < tailStart + END_RECORD_SIZE) {
    return -1;
  }
  const unsigned char* record = tail.data() + (recordEnd - tailStart - END_RECORD_SIZE);
  if (std::memcmp(record, END_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0) {
    return -1;
  }
  const std::uint64_t length =
      std::min(readLittleEndian(record + COMMENT_LENGTH_OFFSET, COMMENT_LENGTH_SIZE), size - recordEnd);
  comment.lengthFieldAt = recordEnd - COMMENT_LENGTH_SIZE;
  comment.text.assign(reinterpret_cast<const char*>(record + END_RECORD_SIZE), static_cast<std::size_t>(length));
  return 0;
}
