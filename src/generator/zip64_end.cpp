/*
 * Adds the zip64 end records to an archive whose entry count does not fit the plain end record. It
 * reads the file's tail, checks that it is a plain end record without a zip64 locator before it,
 * and overwrites that record with three new ones built in a string. The directory's size and
 * offset are taken from the old record, while the count must come from the caller, since the old
 * 16-bit field cannot hold it.
 */
#include "generator/zip64_end.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/little_endian.h"
#include "common/messages.h"
#include "extract/zip_format.h"
#include "generator/descriptor_io.h"

namespace {

// The zip format writes its version 4.5, which brought zip64, as 45; the host system goes in the
// byte above it.
constexpr unsigned ZIP64_VERSION = 45;
constexpr unsigned MADE_BY_UNIX = HOST_UNIX << 8;

// Lowest byte first: 0x1234 with a count of 2 gives 0x34, 0x12. Bytes of the value beyond `count`
// are dropped.
void appendLittle(std::string& out, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

}  // namespace

int addZip64EndRecords(int archiveFd, const std::string& archiveName, std::uint64_t entryCount) {
  // The limit itself needs zip64 too, because that value in the plain record means "see the zip64
  // record".
  if (entryCount < CLASSIC_COUNT_LIMIT) {
    return 0;
  }
  // A zip64 locator, if there is one, stands directly before the end record, so one read covers
  // both.
  unsigned char tail[ZIP64_LOCATOR_SIZE + END_RECORD_SIZE];
  struct stat status;
  off_t size = fstat(archiveFd, &status) == 0 ? status.st_size : -1;
  bool read = size >= static_cast<off_t>(sizeof tail) &&
              readFullyAt(archiveFd, tail, sizeof tail, size - static_cast<off_t>(sizeof tail));
  const unsigned char* end = tail + ZIP64_LOCATOR_SIZE;
  // Offset 20 holds the comment's length. It must be 0, or the end record would not be exactly the
  // last bytes of the file.
  if (!read || std::memcmp(end, END_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0 || readLittleEndian(end + 20, 2) != 0) {
    printError("Archive '%s' does not end as written\n", archiveName.c_str());
    return -1;
  }
  if (std::memcmp(tail, ZIP64_LOCATOR_SIGNATURE, SIGNATURE_SIZE) == 0) {
    return 0;  // minizip wrote them
  }
  std::uint64_t directorySize = readLittleEndian(end + 12, 4);
  std::uint64_t directoryOffset = readLittleEndian(end + 16, 4);
  // The new records start where the old end record did, so the directory before them stays in
  // place; the locator below stores this offset.
  off_t recordOffset = size - static_cast<off_t>(END_RECORD_SIZE);

  std::string records;
  records.append(ZIP64_END_RECORD_SIGNATURE, SIGNATURE_SIZE);
  // The format's 56-byte record thus states 44.
  appendLittle(records, ZIP64_END_RECORD_SIZE - 12, 8);  // without the signature and this field
  appendLittle(records, MADE_BY_UNIX | ZIP64_VERSION, 2);
  appendLittle(records, ZIP64_VERSION, 2);
  appendLittle(records, 0, 4);  // this disk
  appendLittle(records, 0, 4);  // the disk the directory starts on
  // Entries on this disk, then entries in all; they are equal as there is one disk.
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
  // Both counts are filled with the limit to send readers to the zip64 record; size and offset fit
  // their four bytes and stay real.
  appendLittle(records, CLASSIC_COUNT_LIMIT, 2);
  appendLittle(records, CLASSIC_COUNT_LIMIT, 2);
  appendLittle(records, directorySize, 4);
  appendLittle(records, directoryOffset, 4);
  appendLittle(records, 0, 2);  // no comment

  if (!writeFullyAt(archiveFd, records.data(), records.size(), recordOffset)) {
    printError("Cannot write the zip64 end records of '%s': %s\n", archiveName.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}
