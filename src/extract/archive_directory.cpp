#include "extract/archive_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/little_endian.h"
#include "common/visible_text.h"
#include "extract/end_record_view.h"
#include "extract/zip_format.h"

namespace {

constexpr std::uint64_t ZIP64_RECORD_LEAD = 12;  // signature and size field, which the size leaves out
// minizip looks for the end records only this far back from the end of what it is shown
// (end_record_view.h).
constexpr std::uint64_t END_SEARCH_REACH = 0xffff;
constexpr std::uint64_t EXTRA_HEADER_SIZE = 4;
constexpr std::uint64_t ZIP64_FIELD_SIZE = 8;

// The directory is read front to back in large pieces; local headers, one per entry and
// mostly in ascending order, in small ones, so entries of some size are not read twice.
constexpr std::size_t DIRECTORY_CHUNK = 64 * 1024;
constexpr std::size_t LOCAL_HEADER_CHUNK = 4 * 1024;
static_assert(END_SEARCH_REACH <= DIRECTORY_CHUNK, "the end search is one read");

// Reads the archive through a buffer of its own: positions are archive positions, and
// nothing outside the archive's `size` bytes is ever read.
struct ArchiveReader {
  int fd = -1;
  FileArrival* arrival = nullptr;  // bytes not yet copied are waited for
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::size_t chunk = 0;
  std::vector<unsigned char> buffer;
  std::uint64_t bufferAt = 0;
  std::size_t buffered = 0;
  int readError = 0;  // errno of a failed read, 0 for none
};

// The `count` bytes at archive position `at`, valid until the reader's next call; nullptr
// when they are not all inside the archive or cannot be read (readError then set).
const unsigned char* bytesAt(ArchiveReader& reader, std::uint64_t at, std::uint64_t count) {
  if (at > reader.size || count > reader.size - at) {
    return nullptr;
  }
  if (at >= reader.bufferAt && at + count <= reader.bufferAt + reader.buffered) {
    return reader.buffer.data() + (at - reader.bufferAt);
  }
  std::uint64_t wanted = std::min<std::uint64_t>(std::max<std::uint64_t>(count, reader.chunk), reader.size - at);
  reader.buffer.resize(static_cast<std::size_t>(wanted));
  reader.bufferAt = at;
  reader.buffered = 0;
  if (!awaitFileBytes(reader.arrival, reader.start + at, reader.start + at + wanted)) {
    reader.readError = EIO;  // the archive never arrived whole: its copy failed
    return nullptr;
  }
  while (reader.buffered < wanted) {
    ssize_t done = pread(reader.fd, reader.buffer.data() + reader.buffered, wanted - reader.buffered,
                         static_cast<off_t>(reader.start + at + reader.buffered));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      reader.readError = done < 0 ? errno : EIO;  // a file shorter than it was: EIO
      reader.buffered = 0;
      return nullptr;
    }
    reader.buffered += static_cast<std::size_t>(done);
  }
  return reader.buffer.data();
}

std::string format(const char* pattern, unsigned long long first, unsigned long long second = 0) {
  char text[160];
  (void)std::snprintf(text, sizeof text, pattern, first, second);  // every pattern fits
  return text;
}

// Fails with the reason; a read error takes precedence, since it explains the rest.
int fail(const ArchiveReader& reader, std::string& reason, const std::string& why) {
  reason = reader.readError != 0 ? std::string("cannot read it: ") + std::strerror(reader.readError) : why;
  return -1;
}

// The archive position of the last `signature` that starts within minizip's reach of the
// end, or 0 for none: minizip takes a record at position 0 for no record at all.
std::uint64_t findLastSignature(ArchiveReader& reader, const char* signature) {
  std::uint64_t reach = std::min(END_SEARCH_REACH, reader.size);
  if (reach < SIGNATURE_SIZE) {
    return 0;
  }
  const std::uint64_t from = reader.size - reach;
  const unsigned char* tail = bytesAt(reader, from, reach);
  if (tail == nullptr) {
    return 0;
  }
  for (std::uint64_t at = reach - SIGNATURE_SIZE + 1; at-- > 0;) {
    if (std::memcmp(tail + at, signature, SIGNATURE_SIZE) == 0) {
      return from + at;
    }
  }
  return 0;
}

// Where the directory lies and what the end record counts.
struct DirectoryEnd {
  bool zip64 = false;
  std::uint64_t endPosition = 0;  // of the end record minizip uses; the directory ends there
  std::uint64_t count = 0;
  std::uint64_t countOnDisk = 0;
  std::uint64_t disk = 0;
  std::uint64_t directoryDisk = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t directoryOffset = 0;
};

// The zip64 end record that the locator nearest the end points to, when minizip would
// take it: the locator names disk 0 of 1 disks and a record at a position other than 0.
bool findZip64End(ArchiveReader& reader, std::uint64_t& locatorAt, std::uint64_t& recordPosition) {
  locatorAt = findLastSignature(reader, ZIP64_LOCATOR_SIGNATURE);
  const unsigned char* locator = locatorAt == 0 ? nullptr : bytesAt(reader, locatorAt, ZIP64_LOCATOR_SIZE);
  if (locator == nullptr || readLittleEndian(locator + 4, 4) != 0 || readLittleEndian(locator + 16, 4) != 1) {
    return false;
  }
  recordPosition = readLittleEndian(locator + 8, 8);
  const unsigned char* signature = bytesAt(reader, recordPosition, SIGNATURE_SIZE);
  return recordPosition != 0 && signature != nullptr &&
         std::memcmp(signature, ZIP64_END_RECORD_SIGNATURE, SIGNATURE_SIZE) == 0;
}

// Where an end record holds the disk, the directory's disk, the counts on this disk and
// in all, and the directory's size and offset: position and width in bytes.
struct FieldPlace {
  std::size_t offset;
  std::size_t width;
};
constexpr std::size_t END_FIELD_COUNT = 6;
constexpr FieldPlace PLAIN_END_FIELDS[END_FIELD_COUNT] = {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}};
constexpr FieldPlace ZIP64_END_FIELDS[END_FIELD_COUNT] = {{16, 4}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 8}};

// The fields of the end record at `record`, laid out as `places` say.
void readEndFields(const unsigned char* record, const FieldPlace (&places)[END_FIELD_COUNT], DirectoryEnd& end) {
  std::uint64_t* fields[END_FIELD_COUNT] = {&end.disk,  &end.directoryDisk, &end.countOnDisk,
                                            &end.count, &end.directorySize, &end.directoryOffset};
  for (std::size_t i = 0; i < END_FIELD_COUNT; ++i) {
    *fields[i] = readLittleEndian(record + places[i].offset, places[i].width);
  }
}

// True when the plain end record's `plain` value agrees with the zip64 record's `wide`
// one: it is the same, or it is the 16- or 32-bit field's top value and defers to it.
bool defersOrEquals(std::uint64_t plain, std::uint64_t wide, std::uint64_t fieldTop) {
  return plain == wide || plain == fieldTop;
}

// Other readers take the zip64 records only from right before the plain end record, and
// the plain end record's values where they do not defer to zip64; minizip takes the
// locator nearest the end wherever it stands. An archive is read alike by all of them
// only when the zip64 records minizip takes are the ones before the plain end record,
// and the two end records describe one directory.
int checkZip64Agrees(ArchiveReader& reader, std::uint64_t plainAt, std::uint64_t locatorAt, std::uint64_t zip64At,
                     const DirectoryEnd& end, std::string& reason) {
  if (plainAt < ZIP64_LOCATOR_SIZE || locatorAt != plainAt - ZIP64_LOCATOR_SIZE) {
    return fail(reader, reason, "its zip64 end locator does not stand right before its end record");
  }
  const unsigned char* record = bytesAt(reader, zip64At, ZIP64_END_RECORD_SIZE);
  if (record == nullptr) {
    return fail(reader, reason, "its zip64 end record is cut short");
  }
  const std::uint64_t recordSize = readLittleEndian(record + 4, 8);
  if (zip64At > locatorAt || locatorAt - zip64At < ZIP64_END_RECORD_SIZE ||
      locatorAt - zip64At - ZIP64_RECORD_LEAD != recordSize) {
    return fail(reader, reason, "its zip64 end record does not stand right before its zip64 end locator");
  }
  const unsigned char* plainRecord = bytesAt(reader, plainAt, END_RECORD_SIZE);
  if (plainRecord == nullptr) {
    return fail(reader, reason, "it has no end-of-central-directory record");
  }
  DirectoryEnd plain;
  readEndFields(plainRecord, PLAIN_END_FIELDS, plain);
  const bool agrees = defersOrEquals(plain.disk, end.disk, CLASSIC_COUNT_LIMIT) &&
                      defersOrEquals(plain.directoryDisk, end.directoryDisk, CLASSIC_COUNT_LIMIT) &&
                      defersOrEquals(plain.countOnDisk, end.countOnDisk, CLASSIC_COUNT_LIMIT) &&
                      defersOrEquals(plain.count, end.count, CLASSIC_COUNT_LIMIT) &&
                      defersOrEquals(plain.directorySize, end.directorySize, FIELD_OVERFLOW) &&
                      defersOrEquals(plain.directoryOffset, end.directoryOffset, FIELD_OVERFLOW);
  if (!agrees) {
    return fail(reader, reason, "its end record and its zip64 end record describe different directories");
  }
  return 0;
}

// Holds the reader to what minizip is shown of the archive: up to the end of its last end
// record. A tail that cannot be read leaves it whole; the read error then explains the
// refusal.
void holdToEndRecordView(ArchiveReader& reader) {
  const std::uint64_t tailSize = std::min(reader.size, END_RECORD_REACH);
  const unsigned char* tail = tailSize == 0 ? nullptr : bytesAt(reader, reader.size - tailSize, tailSize);
  if (tail != nullptr) {
    reader.size = endRecordViewLength(tail, tailSize, reader.size);
  }
}

int readDirectoryEnd(ArchiveReader& reader, DirectoryEnd& end, std::string& reason) {
  holdToEndRecordView(reader);
  const std::uint64_t plainAt = findLastSignature(reader, END_RECORD_SIGNATURE);
  std::uint64_t locatorAt = 0;
  std::uint64_t zip64At = 0;
  if (findZip64End(reader, locatorAt, zip64At)) {
    const unsigned char* record = bytesAt(reader, zip64At, ZIP64_END_RECORD_SIZE);
    if (record == nullptr) {
      return fail(reader, reason, "its zip64 end record is cut short");
    }
    end.zip64 = true;
    end.endPosition = zip64At;
    readEndFields(record, ZIP64_END_FIELDS, end);
    if (checkZip64Agrees(reader, plainAt, locatorAt, zip64At, end, reason) != 0) {
      return -1;
    }
  } else {
    const unsigned char* record = plainAt == 0 ? nullptr : bytesAt(reader, plainAt, END_RECORD_SIZE);
    if (record == nullptr) {
      return fail(reader, reason, "it has no end-of-central-directory record");
    }
    // A locator right before the plain end record that minizip passes over is one other
    // readers may still follow.
    const unsigned char* before =
        plainAt < ZIP64_LOCATOR_SIZE ? nullptr : bytesAt(reader, plainAt - ZIP64_LOCATOR_SIZE, SIGNATURE_SIZE);
    if (before != nullptr && std::memcmp(before, ZIP64_LOCATOR_SIGNATURE, SIGNATURE_SIZE) == 0) {
      return fail(reader, reason, "its zip64 end locator is damaged");
    }
    record = bytesAt(reader, plainAt, END_RECORD_SIZE);  // the look before may have moved the buffer
    if (record == nullptr) {
      return fail(reader, reason, "it has no end-of-central-directory record");
    }
    end.endPosition = plainAt;
    readEndFields(record, PLAIN_END_FIELDS, end);
  }
  if (end.disk != 0 || end.directoryDisk != 0 || end.countOnDisk != end.count) {
    return fail(reader, reason, "its end record describes an archive spread over several disks");
  }
  if (end.directorySize > end.endPosition || end.directoryOffset > end.endPosition - end.directorySize) {
    return fail(reader, reason, "its central directory does not end before its end record");
  }
  return 0;
}

// The fields of a central record that place the entry.
struct CentralRecord {
  std::string name;  // as the record holds it
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localOffset = 0;
  std::uint64_t length = 0;  // of the whole record
};

// Takes the 64-bit values for the 32-bit fields that defer to the zip64 extra field, in
// the order the format gives them, as minizip reads them.
bool applyZip64Extra(const unsigned char* extra, std::uint64_t extraSize, CentralRecord& record) {
  for (std::uint64_t at = 0; at + EXTRA_HEADER_SIZE <= extraSize;) {
    std::uint64_t id = readLittleEndian(extra + at, 2);
    std::uint64_t blockSize = readLittleEndian(extra + at + 2, 2);
    at += EXTRA_HEADER_SIZE;
    if (id == ZIP64_EXTRA_ID) {
      std::uint64_t left = std::min(blockSize, extraSize - at);
      for (std::uint64_t* field : {&record.size, &record.compressedSize, &record.localOffset}) {
        if (*field != FIELD_OVERFLOW) {
          continue;
        }
        if (left < ZIP64_FIELD_SIZE) {
          return false;
        }
        *field = readLittleEndian(extra + at, ZIP64_FIELD_SIZE);
        at += ZIP64_FIELD_SIZE;
        left -= ZIP64_FIELD_SIZE;
      }
      return true;
    }
    at += blockSize;
  }
  return true;  // none: the 32-bit values stand, as they do for minizip
}

bool isSeparator(unsigned char byte) {
  return byte == '/' || byte == '\\';
}

// Reads the record at `at` (number `index`, from 0) and checks that its entry can be
// placed. 0, or -1 with the reason.
int readCentralRecord(ArchiveReader& reader, std::uint64_t at, std::uint64_t directoryEnd, std::uint64_t index,
                      CentralRecord& record, std::string& reason) {
  const unsigned long long number = index + 1;
  const unsigned char* fixed =
      directoryEnd - at < CENTRAL_RECORD_SIZE ? nullptr : bytesAt(reader, at, CENTRAL_RECORD_SIZE);
  if (fixed == nullptr) {
    return fail(reader, reason, format("its central directory ends inside record %llu", number));
  }
  if (std::memcmp(fixed, CENTRAL_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0) {
    return fail(reader, reason, format("record %llu of its central directory is damaged", number));
  }
  record.compressedSize = readLittleEndian(fixed + 20, 4);
  record.size = readLittleEndian(fixed + 24, 4);
  record.localOffset = readLittleEndian(fixed + 42, 4);
  const std::uint64_t nameSize = readLittleEndian(fixed + 28, 2);
  const std::uint64_t extraSize = readLittleEndian(fixed + 30, 2);
  const std::uint64_t commentSize = readLittleEndian(fixed + 32, 2);
  record.length = CENTRAL_RECORD_SIZE + nameSize + extraSize + commentSize;
  if (record.length > directoryEnd - at) {
    return fail(reader, reason, format("its central directory ends inside record %llu", number));
  }
  const unsigned char* nameBytes = bytesAt(reader, at + CENTRAL_RECORD_SIZE, nameSize);
  if (nameBytes == nullptr) {
    return fail(reader, reason, format("its central directory ends inside record %llu", number));
  }
  record.name.assign(reinterpret_cast<const char*>(nameBytes), nameSize);
  const std::string& name = record.name;
  if (name.empty()) {
    reason = format("entry %llu has no name", number);
    return -1;
  }
  // The stub's paths end at the first NUL byte, the names the generator shows and judges
  // do not: a name with a NUL in it would be one entry to one and another to the other.
  if (name.find('\0') != std::string::npos) {
    reason = format("the name of entry %llu holds a NUL byte", number);
    return -1;
  }
  if (record.size == FIELD_OVERFLOW || record.compressedSize == FIELD_OVERFLOW ||
      record.localOffset == FIELD_OVERFLOW) {
    const unsigned char* extra = bytesAt(reader, at + CENTRAL_RECORD_SIZE + nameSize, extraSize);
    if (extra == nullptr || !applyZip64Extra(extra, extraSize, record)) {
      return fail(reader, reason, format("the zip64 sizes of entry %llu are missing", number));
    }
  }
  if (isSeparator(static_cast<unsigned char>(name.back())) && record.size != 0) {
    reason = "directory entry '" + visibleText(name) + "' records " +
             format("%llu bytes of data", static_cast<unsigned long long>(record.size));
    return -1;
  }
  return 0;
}

// The span of the entry of `record`: its local header, from which the data's start
// follows, and its compressed data, all before the central directory.
// A local header that bears another name than its record is noted in `otherName` (the
// first one only), to be reported once no entries share bytes: a record that points at
// another entry's header is better named by that.
int placeEntry(ArchiveReader& localReader, const CentralRecord& record, std::uint64_t bytesBefore,
               std::uint64_t directoryStart, std::uint64_t index, EntrySpan& span, std::string& reason,
               std::string& otherName) {
  const unsigned char* local = nullptr;
  if (record.localOffset <= directoryStart - bytesBefore &&
      directoryStart - bytesBefore - record.localOffset >= LOCAL_HEADER_SIZE) {
    span.begin = bytesBefore + record.localOffset;
    span.index = index;
    local = bytesAt(localReader, span.begin, LOCAL_HEADER_SIZE);
  }
  if (local != nullptr) {
    // Its signature and other fields are minizip's to judge when it opens the entry; here
    // they tell where the data starts, and the name must be the central record's: readers
    // that take the local one would unpack the entry under another name.
    const std::uint64_t nameSize = readLittleEndian(local + 26, 2);
    std::uint64_t dataStart = span.begin + LOCAL_HEADER_SIZE + nameSize + readLittleEndian(local + 28, 2);
    if (dataStart <= directoryStart && record.compressedSize <= directoryStart - dataStart) {
      const unsigned char* localName = bytesAt(localReader, span.begin + LOCAL_HEADER_SIZE, nameSize);
      if (localName == nullptr) {
        return fail(localReader, reason, format("entry %llu reaches into the central directory or past it", index + 1));
      }
      if (otherName.empty() &&
          (nameSize != record.name.size() || std::memcmp(localName, record.name.data(), record.name.size()) != 0)) {
        otherName = "entry '" + visibleText(record.name) + "' bears another name in its local header, '" +
                    visibleText(std::string(reinterpret_cast<const char*>(localName), nameSize)) + "'";
      }
      span.end = dataStart + record.compressedSize;
      return 0;
    }
  }
  return fail(localReader, reason, format("entry %llu reaches into the central directory or past it", index + 1));
}

// The check over the open file `fd`.
int checkDirectory(int fd, FileArrival* arrival, std::uint64_t start, std::uint64_t size, const std::string& spillDir,
                   ArchiveDirectory& directory, std::string& reason) {
  ArchiveReader reader;
  reader.fd = fd;
  reader.arrival = arrival;
  reader.start = start;
  reader.size = size;
  reader.chunk = DIRECTORY_CHUNK;
  ArchiveReader localReader = reader;
  localReader.chunk = LOCAL_HEADER_CHUNK;

  DirectoryEnd end;
  if (readDirectoryEnd(reader, end, reason) != 0) {
    return -1;
  }
  const std::uint64_t directoryStart = end.endPosition - end.directorySize;
  const std::uint64_t bytesBefore = directoryStart - end.directoryOffset;
  directory.countField = end.count;
  directory.directoryOffset = end.directoryOffset;
  startEntrySpans(directory.spans, spillDir, std::min(end.count, end.directorySize / CENTRAL_RECORD_SIZE));

  std::uint64_t index = 0;
  std::string otherName;
  for (std::uint64_t at = directoryStart; at < end.endPosition; ++index) {
    CentralRecord record;
    EntrySpan span;
    if (readCentralRecord(reader, at, end.endPosition, index, record, reason) != 0 ||
        placeEntry(localReader, record, bytesBefore, directoryStart, index, span, reason, otherName) != 0) {
      return -1;
    }
    if (addEntrySpan(directory.spans, span, reason) != 0) {
      return ARCHIVE_NOT_CHECKED;
    }
    at += record.length;
  }
  directory.recordCount = index;

  const bool countHolds =
      end.zip64 || end.count != CLASSIC_COUNT_LIMIT ? index == end.count : index >= CLASSIC_COUNT_LIMIT;
  if (!countHolds) {
    reason = format(end.zip64 ? "its central directory holds %llu entries, but its zip64 end record counts %llu"
                              : "its central directory holds %llu entries, but its end record counts %llu",
                    index, end.count);
    return -1;
  }

  SharedBytes shared;
  if (findSharedBytes(directory.spans, shared, reason) != 0) {
    return ARCHIVE_NOT_CHECKED;
  }
  if (shared.found) {
    reason = format("entries %llu and %llu share bytes of the archive", shared.first + 1, shared.second + 1);
    return -1;
  }
  if (!otherName.empty()) {
    reason = otherName;
    return -1;
  }
  return 0;
}

// The file at `path`, opened for reading, or -1 with the reason.
int openForCheck(const std::string& path, std::string& reason) {
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    reason = std::string("cannot read it: ") + std::strerror(errno);
  }
  return file;
}

}  // namespace

int checkArchiveWindow(const std::string& path, std::uint64_t start, std::uint64_t size, ArchiveDirectory& directory,
                       std::string& reason, const std::string& spillDir) {
  directory = ArchiveDirectory();
  int file = openForCheck(path, reason);
  if (file < 0) {
    return -1;
  }
  int result = checkDirectory(file, nullptr, start, size, spillDir, directory, reason);
  (void)close(file);  // only read
  return result;
}

int checkArchiveFile(const std::string& path, ArchiveDirectory& directory, std::string& reason,
                     const std::string& spillDir) {
  directory = ArchiveDirectory();
  int file = openForCheck(path, reason);
  if (file < 0) {
    return -1;
  }
  int result = checkArchiveDescriptor(file, nullptr, directory, reason, spillDir);
  (void)close(file);  // only read
  return result;
}

int checkArchiveDescriptorWindow(int file, std::uint64_t start, std::uint64_t size, ArchiveDirectory& directory,
                                 std::string& reason, const std::string& spillDir) {
  directory = ArchiveDirectory();
  struct stat status = {};
  if (fstat(file, &status) != 0) {
    reason = std::string("cannot read it: ") + std::strerror(errno);
    return -1;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(status.st_size);
  start = start < fileSize ? start : fileSize;
  size = size < fileSize - start ? size : fileSize - start;
  return checkDirectory(file, nullptr, start, size, spillDir, directory, reason);
}

int checkArchiveDescriptor(int file, FileArrival* arrival, ArchiveDirectory& directory, std::string& reason,
                           const std::string& spillDir) {
  directory = ArchiveDirectory();
  struct stat status = {};
  if (fstat(file, &status) != 0) {
    reason = std::string("cannot read it: ") + std::strerror(errno);
    return -1;
  }
  return checkDirectory(file, arrival, 0, static_cast<std::uint64_t>(status.st_size), spillDir, directory, reason);
}

bool isCheckedEntryData(const ArchiveDirectory& directory, std::uint64_t index, std::uint64_t dataPosition,
                        std::uint64_t compressedSize) {
  if (compressedSize > UINT64_MAX - dataPosition) {
    return false;
  }
  EntrySpan span;
  return entrySpanAt(directory.spans, index, span) && span.end == dataPosition + compressedSize &&
         dataPosition >= span.begin + LOCAL_HEADER_SIZE;
}

bool walksCheckedDirectory(unzFile archive, const ArchiveDirectory& directory) {
  unz_global_info64 global = {};
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK || global.number_entry != directory.countField) {
    return false;
  }
  // With no records there is no first one; minizip then stands on nothing.
  return directory.recordCount == 0 || unzGetOffset64(archive) == directory.directoryOffset;
}
