/*
 * Builds zip archives for the tests, both sound ones and ones damaged in a known way. writeZip
 * makes them through minizip and zipBytes returns them as a string; infoZipBytes has the zip
 * program make them instead. The damaging functions take such a string by value, find a header
 * from the end record backwards, and overwrite or insert bytes at the offsets the zip format
 * fixes. structureFaults pairs each of them with the message expected for it, and relies on the
 * three entries that twinEntries lays out.
 */
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include "support/files.h"
#include "support/process.h"

ZipEntrySpec fileEntry(const std::string& name, const std::string& bytes, std::uint32_t mode) {
  ZipEntrySpec entry;
  entry.name = name;
  entry.bytes = bytes;
  entry.unixMode = mode;
  return entry;
}

ZipEntrySpec storedEntry(const std::string& name, const std::string& bytes, std::uint32_t mode) {
  ZipEntrySpec entry = fileEntry(name, bytes, mode);
  entry.deflate = false;
  return entry;
}

// Id and size are written as two little-endian bytes each, then the data: id 0x1234 with "abc"
// gives 34 12 03 00 and the three letters. The data must be shorter than 64 KiB for its size to
// fit.
std::string extraField(std::uint16_t id, const std::string& data) {
  std::string field;
  for (std::uint32_t value : {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(data.size())}) {
    field += static_cast<char>(value & 0xff);
    field += static_cast<char>((value >> 8) & 0xff);
  }
  return field + data;
}

std::string noiseBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& byte : bytes) {
    // A linear congruential generator modulo 2^32: the same seed gives the same bytes on each run.
    // The top byte is used because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

bool writeZip(const std::string& path, const std::vector<ZipEntrySpec>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    ADD_FAILURE() << "zipOpen64 failed for " << path;
    return false;
  }
  bool ok = true;
  for (const ZipEntrySpec& entry : entries) {
    zip_fileinfo info = {};
    info.tmz_date.tm_year = static_cast<uInt>(entry.year);
    // minizip counts months from 0, the spec from 1.
    info.tmz_date.tm_mon = static_cast<uInt>(entry.month - 1);
    info.tmz_date.tm_mday = static_cast<uInt>(entry.day);
    info.tmz_date.tm_hour = static_cast<uInt>(entry.hour);
    info.tmz_date.tm_min = static_cast<uInt>(entry.minute);
    info.tmz_date.tm_sec = static_cast<uInt>(entry.second);
    // The Unix mode takes the upper 16 bits and the DOS attributes the lower: mode 0100644, which
    // is 0x81a4, becomes 0x81a40000.
    info.external_fa = static_cast<uLong>(entry.unixMode) << 16 | entry.dosAttributes;
    int method = entry.deflate ? Z_DEFLATED : 0;
    int level = entry.deflate ? Z_DEFAULT_COMPRESSION : 0;
    // Encryption seeds its header with the CRC of the plain bytes.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.bytes.data()), static_cast<uInt>(entry.bytes.size()));
    // The high byte names the host system, 3 for Unix and 0 for MS-DOS; the low byte 20 stands for
    // version 2.0 of the format.
    uLong versionMadeBy = entry.unixHost ? (3u << 8) | 20u : 20u;
    // The negative window size asks for raw deflate data without a zlib header, as zip entries
    // hold it. Empty extra fields and an empty password are passed as null, so that an entry is
    // encrypted only when it has a password.
    int result = zipOpenNewFileInZip4_64(
        zip, entry.name.c_str(), &info, entry.localExtra.empty() ? nullptr : entry.localExtra.data(),
        static_cast<uInt>(entry.localExtra.size()), entry.centralExtra.empty() ? nullptr : entry.centralExtra.data(),
        static_cast<uInt>(entry.centralExtra.size()), nullptr, method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
        Z_DEFAULT_STRATEGY, entry.password.empty() ? nullptr : entry.password.c_str(), crc, versionMadeBy, 0,
        entry.zip64 ? 1 : 0);
    if (result == ZIP_OK && !entry.bytes.empty()) {
      result = zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size()));
    }
    if (result == ZIP_OK) {
      result = zipCloseFileInZip(zip);
    }
    // The first failure ends the loop, but the archive is still closed below, which releases the
    // handle.
    if (result != ZIP_OK) {
      ADD_FAILURE() << "minizip error " << result << " writing entry " << entry.name;
      ok = false;
      break;
    }
  }
  // Closing is what writes the central directory and the end record, so an archive is complete
  // only after it succeeds.
  if (zipClose(zip, nullptr) != ZIP_OK) {
    ADD_FAILURE() << "zipClose failed for " << path;
    ok = false;
  }
  return ok;
}

std::string zipBytes(const std::string& scratchPath, const std::vector<ZipEntrySpec>& entries) {
  // A failure is already recorded as a test failure inside writeZip, so its result is not looked
  // at here.
  writeZip(scratchPath, entries);
  std::string bytes = readFile(scratchPath);
  (void)unlink(scratchPath.c_str());  // only a by-product of the build
  return bytes;
}

namespace {

// The fixed parts of an end record and of a central record; the name, extra field and comment come
// after them.
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;

// Reads from the highest byte down, so the bytes 34 12 give 0x1234. The cast to unsigned char
// keeps a byte above 0x7f from being sign-extended over the rest.
std::uint64_t little(const std::string& bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Overwrites in place, so the offsets of everything else stay valid; `at` + `count` must lie
// within the string.
void putLittle(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

std::string littleBytes(std::uint64_t value, std::size_t count) {
  std::string bytes(count, '\0');
  putLittle(bytes, 0, value, count);
  return bytes;
}

// Takes the end record to be the last 22 bytes, which holds only while the archive has no comment.
std::size_t endRecord(const std::string& zip) {
  EXPECT_GE(zip.size(), END_SIZE);
  EXPECT_EQ(zip.compare(zip.size() - END_SIZE, 4, "PK\5\6", 4), 0) << "not an archive that writeZip wrote";
  return zip.size() - END_SIZE;
}

// Where central record `index` (from 0) starts.
std::size_t centralRecord(const std::string& zip, std::size_t index) {
  // The end record holds the directory's offset at 16.
  std::size_t at = static_cast<std::size_t>(little(zip, endRecord(zip) + 16, 4));
  for (std::size_t i = 0; i < index; ++i) {
    // Records vary in length: the sizes of name, extra field and comment stand at 28, 30 and 32.
    // With a name of 10 bytes and nothing else, the next record starts 56 bytes further on.
    at += CENTRAL_SIZE + little(zip, at + 28, 2) + little(zip, at + 30, 2) + little(zip, at + 32, 2);
  }
  EXPECT_EQ(zip.compare(at, 4, "PK\1\2", 4), 0);
  return at;
}

std::string withCount(std::string zip, std::uint64_t count) {
  std::size_t end = endRecord(zip);
  // The record counts the entries on this disk and in total; both are changed, so that they still
  // agree with each other and differ only from the directory.
  putLittle(zip, end + 8, count, 2);
  putLittle(zip, end + 10, count, 2);
  return zip;
}

// The third entry's record names the second's local header.
std::string sharingData(std::string zip) {
  putLittle(zip, centralRecord(zip, 2) + 42, little(zip, centralRecord(zip, 1) + 42, 4), 4);
  return zip;
}

std::string pointingIntoDirectory(std::string zip) {
  // Offset 42 of a central record says where the entry's local header lies; here it gets the
  // directory's own start.
  putLittle(zip, centralRecord(zip, 2) + 42, little(zip, endRecord(zip) + 16, 4), 4);
  return zip;
}

std::string nulFirstInName(std::string zip) {
  // The name starts right after the record's fixed part. Only the central record changes; the
  // local header keeps its name.
  zip[centralRecord(zip, 2) + CENTRAL_SIZE] = '\0';
  return zip;
}

// The NUL byte after the name's first byte: the stub would read a one-byte name.
std::string nulInsideName(std::string zip) {
  zip[centralRecord(zip, 2) + CENTRAL_SIZE + 1] = '\0';
  return zip;
}

// The name's bytes become the start of the extra field, so the record keeps its length.
std::string withEmptyName(std::string zip) {
  std::size_t record = centralRecord(zip, 2);
  std::uint64_t nameSize = little(zip, record + 28, 2);
  // A name of 10 bytes and an extra field of 0 become 0 and 10. The sum is the same, so the record
  // after this one is still found.
  putLittle(zip, record + 28, 0, 2);
  putLittle(zip, record + 30, little(zip, record + 30, 2) + nameSize, 2);
  return zip;
}

// Whatever would fail the entry's unpacking: encrypted, of an unknown method, its data
// changed; unseen while the entry passes for a directory.
std::string nulNamedAndBroken(std::string zip) {
  zip = nulFirstInName(zip);
  std::size_t record = centralRecord(zip, 2);
  std::size_t local = static_cast<std::size_t>(little(zip, record + 42, 4));
  // Bit 0 of the flags marks an entry as encrypted. Flags and method are changed in the central
  // record and the local header alike, so that the two do not contradict each other there.
  putLittle(zip, record + 8, little(zip, record + 8, 2) | 1, 2);
  putLittle(zip, record + 10, 99, 2);
  putLittle(zip, local + 6, little(zip, local + 6, 2) | 1, 2);
  putLittle(zip, local + 8, 99, 2);
  // The data follows the local header's 30 fixed bytes, its name and its extra field, whose sizes
  // stand at 26 and 28.
  std::size_t data = local + 30 + little(zip, local + 26, 2) + little(zip, local + 28, 2);
  // An exclusive or with a nonzero value changes the byte whatever it was.
  zip[data] = static_cast<char>(zip[data] ^ 0x55);
  return zip;
}

// The last byte of the third entry's name in its local header, 't' of ".dat", becomes 'x'.
std::string localNameDiffering(std::string zip) {
  std::size_t local = static_cast<std::size_t>(little(zip, centralRecord(zip, 2) + 42, 4));
  zip[local + 30 + little(zip, local + 26, 2) - 1] = 'x';
  return zip;
}

std::string directoryWithData(std::string zip) {
  std::size_t record = centralRecord(zip, 2);
  // "twin-2.dat" becomes "twin-2.da/" in the central record: the final slash makes it a directory,
  // while the recorded sizes remain those of a file.
  zip[record + CENTRAL_SIZE + little(zip, record + 28, 2) - 1] = '/';
  return zip;
}

std::string countingOneZip64(std::string zip) {
  return withZip64End(zip, 1);
}

// Gives the name that directoryWithData leaves in the central record, for the message expected of
// that fault.
std::string withSecondTwinName() {
  std::string name = TWIN_SECOND;
  name.back() = '/';
  return name;
}

}  // namespace

std::vector<ZipEntrySpec> twinEntries(const ZipEntrySpec& program) {
  // The program comes first, so the twins are entries 2 and 3, at indexes 1 and 2. Their bytes are
  // identical, so size and checksum still fit when one is pointed at the other's data.
  std::vector<ZipEntrySpec> entries = {program};
  for (const char* name : {TWIN_FIRST, TWIN_SECOND}) {
    ZipEntrySpec twin;
    twin.name = name;
    twin.bytes = std::string(TWIN_SIZE, 't');
    entries.push_back(twin);
  }
  return entries;
}

// Puts a zip64 end record of 56 bytes and a locator of 20 where the plain end record stood, then a
// new plain one. The directory stays in place, so its old size and offset are still right.
std::string withZip64End(const std::string& zip, std::uint64_t count) {
  std::size_t end = endRecord(zip);
  std::uint64_t directorySize = little(zip, end + 12, 4);
  std::uint64_t directoryOffset = little(zip, end + 16, 4);
  std::string out = zip.substr(0, end);
  // The size field, 44, leaves out the signature and itself: 56 - 4 - 8.
  out += std::string("PK\6\6", 4) + littleBytes(44, 8) + littleBytes(0x031e, 2) + littleBytes(45, 2) +
         littleBytes(0, 4) + littleBytes(0, 4) + littleBytes(count, 8) + littleBytes(count, 8) +
         littleBytes(directorySize, 8) + littleBytes(directoryOffset, 8);
  // The locator holds the zip64 record's offset, which is `end`, and the number of disks.
  out += std::string("PK\6\7", 4) + littleBytes(0, 4) + littleBytes(end, 8) + littleBytes(1, 4);
  // The fields filled with ones tell a reader to take the values from the zip64 record.
  out += std::string("PK\5\6", 4) + littleBytes(0, 4) + littleBytes(0xffff, 2) + littleBytes(0xffff, 2) +
         littleBytes(0xffffffff, 4) + littleBytes(0xffffffff, 4) + littleBytes(0, 2);
  return out;
}

namespace {

// The zip64 end record after the directory, its locator in the plain end record's
// comment. No reader follows it (minizip is shown the archive up to the end of its end
// record, others look for the locator right before that record only), so the zip64 end
// record stands between the directory and the plain end record that describes it.
std::string withZip64LocatorInComment(std::string zip) {
  std::size_t end = endRecord(zip);
  std::string out = zip.substr(0, end);
  out += std::string("PK\6\6", 4) + littleBytes(44, 8) + littleBytes(0x031e, 2) + littleBytes(45, 2) +
         littleBytes(0, 4) + littleBytes(0, 4) + littleBytes(3, 8) + littleBytes(3, 8) +
         littleBytes(little(zip, end + 12, 4), 8) + littleBytes(little(zip, end + 16, 4), 8);
  // The first 20 bytes of the old end record are kept and its comment length becomes 20, the size
  // of the locator that follows as the comment. endRecord cannot be used on the result, since the
  // end record is no longer last.
  out += zip.substr(end, 20) + littleBytes(20, 2);
  out += std::string("PK\6\7", 4) + littleBytes(0, 4) + littleBytes(end, 8) + littleBytes(1, 4);
  return out;
}

// Zip64 end records with four bytes between the locator and the plain end record:
// minizip follows the locator nearest the end, other readers look for it right before the
// plain end record only.
std::string withZip64LocatorApart(std::string zip) {
  std::string out = withZip64End(zip, 3);
  // The gap comes after the zip64 record and its locator, so the offsets they hold stay right.
  return out.insert(endRecord(out), "gap!");
}

// The plain end record counts 2 where the zip64 one counts 3.
std::string withZip64EndDisagreeing(std::string zip) {
  std::string out = withZip64End(zip, 3);
  std::size_t end = endRecord(out);
  // Only the counts get real values; size and offset keep the ones that refer to the zip64 record.
  putLittle(out, end + 8, 2, 2);
  putLittle(out, end + 10, 2, 2);
  return out;
}

// The locator right before the plain end record counts 2 disks: minizip passes over it
// and reads the plain end record, whose values stand on their own; other readers may
// follow the locator.
std::string withZip64LocatorOfTwoDisks(std::string zip) {
  const std::size_t plainEnd = endRecord(zip);
  std::string out = withZip64End(zip, 3);
  const std::size_t end = endRecord(out);
  // Puts the original plain end record back in place of the one filled with ones. `plainEnd` is
  // its place in the old archive, `end` the place 76 bytes further on in the new one.
  out.replace(end, 22, zip, plainEnd, 22);
  // The locator is the 20 bytes before the end record and holds the number of disks at 16.
  putLittle(out, end - 20 + 16, 2, 4);
  return out;
}

}  // namespace

const std::vector<StructureFault>& structureFaults() {
  // Each fault is a description, the change to make and the message expected. The changes need an
  // archive of exactly three entries without a comment, as writeZip makes it from twinEntries. The
  // list is built on the first call, and the reference stays valid for later ones.
  static const std::vector<StructureFault> faults = {
      {"end record counts 1", [](std::string zip) { return withCount(zip, 1); },
       "its central directory holds 3 entries, but its end record counts 1"},
      {"end record counts 0", [](std::string zip) { return withCount(zip, 0); },
       "its central directory holds 3 entries, but its end record counts 0"},
      {"end record counts 4", [](std::string zip) { return withCount(zip, 4); },
       "its central directory holds 3 entries, but its end record counts 4"},
      {"zip64 end record counts 1", countingOneZip64,
       "its central directory holds 3 entries, but its zip64 end record counts 1"},
      {"a zip64 locator in the end record's comment", withZip64LocatorInComment,
       "record 1 of its central directory is damaged"},
      {"a zip64 locator four bytes before the end record", withZip64LocatorApart,
       "its zip64 end locator does not stand right before its end record"},
      {"a zip64 locator minizip passes over, right before the end record", withZip64LocatorOfTwoDisks,
       "its zip64 end locator is damaged"},
      {"a plain end record that disagrees with the zip64 one", withZip64EndDisagreeing,
       "its end record and its zip64 end record describe different directories"},
      {"two entries share their data", sharingData, "entries 2 and 3 share bytes of the archive"},
      {"an entry's data lies in the central directory", pointingIntoDirectory,
       "entry 3 reaches into the central directory or past it"},
      {"a name that begins with a NUL byte", nulFirstInName, "the name of entry 3 holds a NUL byte"},
      {"a name with a NUL byte inside", nulInsideName, "the name of entry 3 holds a NUL byte"},
      {"an empty name", withEmptyName, "entry 3 has no name"},
      {"a NUL-named entry, encrypted, of an unknown method, with damaged data", nulNamedAndBroken,
       "the name of entry 3 holds a NUL byte"},
      {"a local header that names the entry otherwise", localNameDiffering,
       std::string("entry '") + TWIN_SECOND + "' bears another name in its local header, 'twin-2.dax'"},
      {"a directory entry that records data", directoryWithData,
       "directory entry '" + withSecondTwinName() + "' records " + std::to_string(TWIN_SIZE) + " bytes of data"},
  };
  return faults;
}

// Runs zip once for each element of `runs`, all on the same archive, so a later run works on what
// the earlier ones left. `zipPath` should be absolute, because zip runs in `dir` while the removal
// and the final read happen in the test's own directory.
std::string infoZipBytes(const std::string& zipPath, const std::string& dir, const std::vector<InfoZipRun>& runs) {
  (void)unlink(zipPath.c_str());  // each archive is made afresh
  for (const InfoZipRun& run : runs) {
    std::vector<std::string> arguments = {"-q"};
    arguments.insert(arguments.end(), run.options.begin(), run.options.end());
    arguments.push_back(zipPath);
    arguments.insert(arguments.end(), run.files.begin(), run.files.end());
    ProcessOptions options;
    options.workingDir = dir;
    options.input = run.input;
    ProcessResult zipped = runProcess("/usr/bin/zip", arguments, options);
    // A failed run is recorded, and the remaining runs still take place.
    EXPECT_EQ(zipped.exitCode, 0) << zipped.err;
  }
  return readFile(zipPath);
}
