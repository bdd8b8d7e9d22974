#include "generator/zip64_end.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/little_endian.h"
#include "common/messages.h"
#include "extract/zip_format.h"

namespace {

constexpr unsigned ZIP64_VERSION = 45;
constexpr unsigned MADE_BY_UNIX = HOST_UNIX << 8;

void appendLittle(std::string& out, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

}  // namespace

int addZip64EndRecords(const std::string& archivePath, std::uint64_t entryCount) {
  if (entryCount < CLASSIC_COUNT_LIMIT) {
    return 0;
  }
  FILE* file = std::fopen(archivePath.c_str(), "r+b");
  if (file == nullptr) {
    printError("Cannot reopen archive '%s': %s\n", archivePath.c_str(), std::strerror(errno));
    return -1;
  }
  unsigned char tail[ZIP64_LOCATOR_SIZE + END_RECORD_SIZE];
  off_t size = (fseeko(file, 0, SEEK_END) == 0) ? ftello(file) : -1;
  bool read = size >= static_cast<off_t>(sizeof tail) &&
              fseeko(file, size - static_cast<off_t>(sizeof tail), SEEK_SET) == 0 &&
              std::fread(tail, 1, sizeof tail, file) == sizeof tail;
  const unsigned char* end = tail + ZIP64_LOCATOR_SIZE;
  if (!read || std::memcmp(end, END_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0 || readLittleEndian(end + 20, 2) != 0) {
    printError("Archive '%s' does not end as written\n", archivePath.c_str());
    (void)std::fclose(file);  // nothing was written
    return -1;
  }
  if (std::memcmp(tail, ZIP64_LOCATOR_SIGNATURE, SIGNATURE_SIZE) == 0) {
    (void)std::fclose(file);  // minizip wrote them; nothing was written here
    return 0;
  }
  std::uint64_t directorySize = readLittleEndian(end + 12, 4);
  std::uint64_t directoryOffset = readLittleEndian(end + 16, 4);
  off_t recordOffset = size - static_cast<off_t>(END_RECORD_SIZE);

  std::string records;
  records.append(ZIP64_END_RECORD_SIGNATURE, SIGNATURE_SIZE);
  appendLittle(records, ZIP64_END_RECORD_SIZE - 12, 8);  // without the signature and this field
  appendLittle(records, MADE_BY_UNIX | ZIP64_VERSION, 2);
  appendLittle(records, ZIP64_VERSION, 2);
  appendLittle(records, 0, 4);  // this disk
  appendLittle(records, 0, 4);  // the disk the directory starts on
  appendLittle(records, entryCount, 8);
  appendLittle(records, entryCount, 8);
  appendLittle(records, directorySize, 8);
  appendLittle(records, directoryOffset, 8);
  records.append(ZIP64_LOCATOR_SIGNATURE, SIGNATURE_SIZE);
  appendLittle(records, 0, 4);
  appendLittle(records, static_cast<std::uint64_t>(recordOffset), 8);
  appendLittle(records, 1, 4);  // disks in all
  records.append(END_RECORD_SIGNATURE, SIGNATURE_SIZE);
  appendLittle(records, 0, 2);
  appendLittle(records, 0, 2);
  appendLittle(records, CLASSIC_COUNT_LIMIT, 2);
  appendLittle(records, CLASSIC_COUNT_LIMIT, 2);
  appendLittle(records, directorySize, 4);
  appendLittle(records, directoryOffset, 4);
  appendLittle(records, 0, 2);  // no comment

  bool written = fseeko(file, recordOffset, SEEK_SET) == 0 &&
                 std::fwrite(records.data(), 1, records.size(), file) == records.size();
  if (std::fclose(file) != 0) {
    written = false;
  }
  if (!written) {
    printError("Cannot write the zip64 end records of '%s': %s\n", archivePath.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}
