/*
 * Turns chosen entries of a finished archive from deflated to Zstandard by overwriting the
 * two-byte method in the local header and in the central record, so nothing moves or changes
 * length. The central directory is located from the end of the file and read whole into memory,
 * then its records are stepped through in pace with the marks. For each marked entry both headers
 * are checked before either is written. A failure midway leaves the entries already rewritten as
 * they are.
 */
#include "generator/zstd_entries.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/little_endian.h"
#include "common/messages.h"
#include "common/whole_io.h"
#include "extract/zip_format.h"

namespace {

// Where the method stands in each record.
constexpr std::uint64_t LOCAL_METHOD_OFFSET = 8;
constexpr std::uint64_t CENTRAL_METHOD_OFFSET = 10;
constexpr std::uint64_t CENTRAL_LOCAL_OFFSET_OFFSET = 42;

struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The central directory's place, from the plain end record or, where minizip wrote them,
// the zip64 end records before it.
bool findDirectory(int fd, DirectoryPlace& place) {
  struct stat status;
  // Both are read at once because a zip64 locator stands directly before the end record. This
  // relies on the end record having no comment, which would push its signature further from the
  // end.
  unsigned char tail[ZIP64_LOCATOR_SIZE + END_RECORD_SIZE];
  if (fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(sizeof tail) ||
      !readFullyAt(fd, tail, sizeof tail, status.st_size - static_cast<off_t>(sizeof tail))) {
    return false;
  }
  const unsigned char* end = tail + ZIP64_LOCATOR_SIZE;
  if (std::memcmp(end, END_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0) {
    return false;
  }
  if (std::memcmp(tail, ZIP64_LOCATOR_SIGNATURE, SIGNATURE_SIZE) != 0) {
    place.size = readLittleEndian(end + 12, 4);
    place.offset = readLittleEndian(end + 16, 4);
    return true;
  }
  unsigned char record[ZIP64_END_RECORD_SIZE];
  if (!readFullyAt(fd, record, sizeof record, static_cast<off_t>(readLittleEndian(tail + 8, 8))) ||
      std::memcmp(record, ZIP64_END_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0) {
    return false;
  }
  place.size = readLittleEndian(record + 40, 8);
  place.offset = readLittleEndian(record + 48, 8);
  return true;
}

bool writeMethod(int fd, std::uint64_t at) {
  // Low byte first, as ZIP stores its numbers: 93 becomes 0x5d, 0x00.
  unsigned char method[2] = {METHOD_ZSTD & 0xff, METHOD_ZSTD >> 8};
  return writeFullyAt(fd, method, sizeof method, static_cast<off_t>(at));
}

// The local header at `at` is one minizip wrote as deflated.
bool isDeflatedLocalHeader(int fd, std::uint64_t at) {
  unsigned char header[LOCAL_HEADER_SIZE];
  return readFullyAt(fd, header, sizeof header, static_cast<off_t>(at)) &&
         std::memcmp(header, LOCAL_HEADER_SIGNATURE, SIGNATURE_SIZE) == 0 &&
         readLittleEndian(header + LOCAL_METHOD_OFFSET, 2) == METHOD_DEFLATED;
}

}  // namespace

int markZstdEntries(int archiveFd, const std::string& archiveName, const std::vector<ZstdEntryMark>& marks) {
  if (marks.empty()) {
    return 0;
  }
  DirectoryPlace place;
  std::vector<unsigned char> directory;
  bool readable = findDirectory(archiveFd, place);
  if (readable) {
    directory.resize(static_cast<std::size_t>(place.size));
    readable = readFullyAt(archiveFd, directory.data(), directory.size(), static_cast<off_t>(place.offset));
  }
  std::size_t next = 0;
  std::uint64_t at = 0;
  for (std::uint64_t record = 0; readable && next < marks.size(); ++record) {
    // The first test keeps the subtraction from wrapping when the last step went past the
    // directory's end.
    readable = at <= directory.size() && directory.size() - at >= CENTRAL_RECORD_SIZE &&
               std::memcmp(directory.data() + at, CENTRAL_RECORD_SIGNATURE, SIGNATURE_SIZE) == 0;
    if (!readable) {
      break;
    }
    const unsigned char* fields = directory.data() + at;
    // A mark whose record has already been passed is never met: the walk then runs off the
    // directory and ends in the failure below.
    if (record == marks[next].record) {
      const std::uint64_t local = readLittleEndian(fields + CENTRAL_LOCAL_OFFSET_OFFSET, 4);
      // FIELD_OVERFLOW means the offset did not fit in four bytes, so the mark's own offset is
      // relied on, confirmed by the local header found there.
      readable = readLittleEndian(fields + CENTRAL_METHOD_OFFSET, 2) == METHOD_DEFLATED &&
                 (local == FIELD_OVERFLOW || local == marks[next].localHeader) &&
                 isDeflatedLocalHeader(archiveFd, marks[next].localHeader);
      if (readable && (!writeMethod(archiveFd, marks[next].localHeader + LOCAL_METHOD_OFFSET) ||
                       !writeMethod(archiveFd, place.offset + at + CENTRAL_METHOD_OFFSET))) {
        printError("Cannot rewrite archive '%s': %s\n", archiveName.c_str(), std::strerror(errno));
        return -1;
      }
      ++next;
    }
    // The name, extra field and comment follow the fixed part: a 9-byte name alone moves `at` by
    // CENTRAL_RECORD_SIZE + 9.
    at += CENTRAL_RECORD_SIZE + readLittleEndian(fields + 28, 2) + readLittleEndian(fields + 30, 2) +
          readLittleEndian(fields + 32, 2);
  }
  if (!readable) {
    printError("Archive '%s' does not read as written: its Zstandard entries cannot be marked\n", archiveName.c_str());
    return -1;
  }
  return 0;
}
