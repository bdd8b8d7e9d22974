/*
 * Turns central-directory records into ArchiveEntry values and answers what the stub would do with
 * each: refuse it, make a directory, or write a file with certain permission bits.
 * readZipFileEntries is the guarded route for a whole file: it opens one descriptor, has the
 * structure checked through it, compares minizip's view with that result, and only then walks the
 * records. readArchiveEntries does the walk and depends on its caller for the count and for a
 * handle standing on the first entry. The predicates work from the stored fields alone, so they
 * need no open archive.
 */
#include "extract/archive_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/little_endian.h"
#include "common/messages.h"
#include "extract/archive_directory.h"
#include "extract/archive_stream.h"
#include "extract/compression_method.h"
#include "extract/extract_entry.h"
#include "extract/unpacked_mode.h"
#include "extract/zip_format.h"

std::string entryRefusal(const ArchiveEntry& entry) {
  return dataRefusal((entry.flags & ENCRYPTED_FLAG) != 0, entry.method);
}

// Encryption is tested before the method, so an encrypted entry of an unsupported method is
// reported as encrypted. Callers take an empty result as permission to unpack.
std::string dataRefusal(bool encrypted, std::uint16_t entryMethod) {
  if (encrypted) {
    return "encrypted; the stub supplies no password";
  }
  if (!isUnpackableMethod(entryMethod)) {
    std::string method = "method " + std::to_string(entryMethod);
    std::string name = compressionMethodName(entryMethod);
    // When the looked-up name is itself just "method N", it is used once, which avoids "method N
    // (method N)".
    return "compressed with " + (name == method ? method : name + " (" + method + ")") +
           "; the stub unpacks only stored, deflated and Zstandard entries";
  }
  return std::string();
}

std::uint32_t entryModeWord(const ArchiveEntry& entry) {
  // Attributes of 0x81A40000 give 0x81A4, octal 0100644: a regular file with mode 0644.
  return entry.externalAttributes >> UNIX_MODE_SHIFT;
}

bool entryRecordsUnixMode(const ArchiveEntry& entry) {
  return recordsUnixMode(entry.versionMadeBy, entry.externalAttributes);
}

mode_t entryFileMode(const ArchiveEntry& entry) {
  return unpackedFileMode(entry.versionMadeBy, entry.externalAttributes, 0666);
}

bool isDirectoryEntry(const ArchiveEntry& entry) {
  return recordsDirectory(entry.name, entry.versionMadeBy, entry.externalAttributes, entry.size);
}

bool isLinkEntry(const ArchiveEntry& entry) {
  // The directory test comes first, so a name ending in '/' is not a link even if its mode says
  // so.
  return !isDirectoryEntry(entry) && recordsSymbolicLink(entry.versionMadeBy, entry.externalAttributes);
}

int readCurrentEntry(unzFile archive, ArchiveEntry& entry) {
  unz_file_info64 info = {};
  const int result = readEntryRecord(archive, info, entry.name);
  if (result != UNZ_OK) {
    return result;
  }
  // minizip holds these fields in wider integers; the ZIP format stores them in 32 or 16 bits, so
  // the casts drop nothing. Both sizes stay 64-bit for zip64 entries.
  entry.externalAttributes = static_cast<std::uint32_t>(info.external_fa);
  entry.versionMadeBy = static_cast<std::uint16_t>(info.version);
  entry.flags = static_cast<std::uint16_t>(info.flag);
  entry.method = static_cast<std::uint16_t>(info.compression_method);
  entry.crc = static_cast<std::uint32_t>(info.crc);
  entry.size = info.uncompressed_size;
  entry.compressedSize = info.compressed_size;
  entry.date = info.tmu_date;
  return UNZ_OK;
}

int readArchiveEntries(unzFile archive, const std::string& label, std::uint64_t count,
                       std::vector<ArchiveEntry>& entries) {
  entries.clear();
  int result = UNZ_OK;
  for (std::uint64_t index = 0; index < count; ++index) {
    // The first turn must not step, or the first entry would be lost. Messages count entries from
    // 1, hence index + 1.
    if (index > 0 && (result = unzGoToNextFile(archive)) != UNZ_OK) {
      printError("Cannot step to entry %llu of '%s' (minizip error %d)\n", static_cast<unsigned long long>(index + 1),
                 label.c_str(), result);
      return -1;
    }
    ArchiveEntry entry;
    if ((result = readCurrentEntry(archive, entry)) != UNZ_OK) {
      printError("Cannot read entry %llu of '%s' (minizip error %d)\n", static_cast<unsigned long long>(index + 1),
                 label.c_str(), result);
      return -1;
    }
    entries.push_back(entry);
  }
  return 0;
}

int readZipFileEntries(const std::string& path, const std::string& label, std::vector<ArchiveEntry>& entries) {
  // Read through the stub's own file functions, so that create takes what the stub reads.
  SharedArchive file;
  file.descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The functions are given the address of `file`, so it has to outlive the archive handle.
  zlib_filefunc64_def functions = sharedArchiveFunctions(&file);
  unzFile archive = file.descriptor < 0 ? nullptr : unzOpen2_64("", &functions);
  if (archive == nullptr) {
    // The ZIP reader also refuses an archive that holds nothing but its end record.
    printError("'%s' is not a ZIP archive that can be read, or holds no entries\n", label.c_str());
    if (file.descriptor >= 0) {
      (void)close(file.descriptor);  // only read
    }
    return -1;
  }
  ArchiveDirectory directory;
  std::string reason;
  // Stays -1 on both refusal branches; only the walk can change it.
  int result = -1;
  const int checked = checkArchiveDescriptor(file.descriptor, nullptr, directory, reason);
  if (checked == ARCHIVE_NOT_CHECKED) {
    printError("'%s' cannot be checked: %s\n", label.c_str(), reason.c_str());
  } else if (checked != 0 || !walksCheckedDirectory(archive, directory)) {
    printError("'%s' is not intact: %s\n", label.c_str(),
               reason.empty() ? "its central directory does not read the same twice" : reason.c_str());
  } else {
    result = readArchiveEntries(archive, label, directory.recordCount, entries);
  }
  (void)unzClose(archive);       // read-only: nothing lost
  (void)close(file.descriptor);  // only read
  return result;
}

bool endsWithEndOfCentralDirectory(FILE* file, off_t start, off_t size) {
  // Also keeps the unsigned subtraction in the loop below from wrapping.
  if (size < static_cast<off_t>(END_RECORD_SIZE)) {
    return false;
  }
  off_t tailSize = size < static_cast<off_t>(END_RECORD_SIZE + MAX_COMMENT_SIZE)
                       ? size
                       : static_cast<off_t>(END_RECORD_SIZE + MAX_COMMENT_SIZE);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
  if (fseeko(file, start + size - tailSize, SEEK_SET) != 0 ||
      std::fread(tail.data(), 1, tail.size(), file) != tail.size()) {
    return false;
  }
  // The record nearest the end whose comment length lands exactly on the last byte.
  for (std::size_t at = tail.size() - END_RECORD_SIZE + 1; at-- > 0;) {
    const unsigned char* record = tail.data() + at;
    // The signature alone could occur inside a comment, so the two-byte comment length at offset
    // 20 must fit too: in that 30-byte tail, a record at 0 needs a length of 8.
    if (std::memcmp(record, END_RECORD_SIGNATURE, SIGNATURE_SIZE) == 0 &&
        at + END_RECORD_SIZE + readLittleEndian(record + 20, 2) == tail.size()) {
      return true;
    }
  }
  return false;
}
