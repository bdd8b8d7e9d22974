#include "extract/archive_fault.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/visible_text.h"
#include "extract/archive_directory.h"
#include "extract/archive_stream.h"
#include "extract/entry_name.h"
#include "extract/extract_entry.h"
#include "extract/zip_format.h"

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 64 * 1024;

std::string sizeText(std::uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// What is wrong with the data of the entry the handle stands on, record `index`; empty
// when it reads intact.
std::string entryDataFault(unzFile archive, const ArchiveDirectory& directory, std::uint64_t index,
                           const unz_file_info64& info, std::vector<char>& buffer) {
  if ((info.flag & ENCRYPTED_FLAG) != 0) {
    return "it is encrypted, and a package takes no password";
  }
  if (info.compression_method != METHOD_STORED && info.compression_method != METHOD_DEFLATED) {
    return "it is compressed with method " + std::to_string(info.compression_method) +
           ", which the stub cannot unpack (only stored and deflated entries)";
  }
  if (unzOpenCurrentFilePassword(archive, nullptr) != UNZ_OK) {
    (void)unzCloseCurrentFile(archive);  // nothing was read
    return "its local header does not match its record in the central directory";
  }
  if (!isCheckedEntryData(directory, index, unzGetCurrentFileZStreamPos64(archive), info.compressed_size)) {
    (void)unzCloseCurrentFile(archive);  // nothing was read
    return "its data does not lie where the archive's directory puts it";
  }
  std::uint64_t total = 0;
  for (;;) {
    const int count = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (count < 0) {
      (void)unzCloseCurrentFile(archive);  // the stream has failed already
      return count == Z_DATA_ERROR ? "its compressed data is damaged and cannot be inflated"
                                   : "its data cannot be read (error " + std::to_string(count) + ")";
    }
    if (count == 0) {
      break;
    }
    total += static_cast<std::uint64_t>(count);
  }
  // minizip checks the CRC only when all recorded bytes arrived.
  const int closed = unzCloseCurrentFile(archive);
  if (total != info.uncompressed_size) {
    return "it ends after " + std::to_string(total) + " of the " + sizeText(info.uncompressed_size) +
           " its record gives";
  }
  if (closed == UNZ_CRCERROR) {
    return "its bytes do not match the CRC-32 recorded for them";
  }
  if (closed != UNZ_OK) {
    return "its data cannot be read (error " + std::to_string(closed) + ")";
  }
  return "";
}

// The first entry at fault, from the one the freshly opened `archive` stands on.
bool findEntryFault(unzFile archive, const ArchiveDirectory& directory, ArchiveFault& fault) {
  std::vector<char> buffer(READ_BUFFER_SIZE);
  for (std::uint64_t i = 0; i < directory.recordCount; ++i) {
    if (i > 0 && unzGoToNextFile(archive) != UNZ_OK) {
      fault = ArchiveFault{"", "its central directory ends before its last record"};
      return true;
    }
    unz_file_info64 info = {};
    std::string name;
    if (readEntryRecord(archive, info, name) != UNZ_OK) {
      fault = ArchiveFault{"", "a record of its central directory does not read"};
      return true;
    }
    // Skipped by name, or a directory: no data of theirs is unpacked.
    if (entryNameRefusal(name) != EntryNameRefusal::NONE || (!name.empty() && name.back() == '/')) {
      continue;
    }
    std::string what = entryDataFault(archive, directory, i, info, buffer);
    if (!what.empty()) {
      fault = ArchiveFault{visibleText(name), what};
      return true;
    }
  }
  return false;
}

}  // namespace

// The same reads the unpacking makes, through one descriptor (archive_stream.h), so that
// the stub links no second way of reading an archive.
bool findArchiveFault(const std::string& archivePath, ArchiveFault& fault, const std::string& spillDir) {
  SharedArchive file;
  file.descriptor = open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.descriptor < 0) {
    return false;
  }
  ArchiveDirectory directory;
  std::string reason;
  const int checked = checkArchiveDescriptor(file.descriptor, nullptr, directory, reason, spillDir);
  bool found = checked != 0 && checked != ARCHIVE_NOT_CHECKED;  // no room to check it: no sign of damage
  if (found) {
    fault = ArchiveFault{"", reason};
  }
  zlib_filefunc64_def functions = sharedArchiveFunctions(&file);
  unzFile archive = checked == 0 ? unzOpen2_64("", &functions) : nullptr;
  if (checked == 0 && archive == nullptr) {
    fault = ArchiveFault{"", "it does not open as a ZIP archive"};
    found = true;
  } else if (archive != nullptr && !walksCheckedDirectory(archive, directory)) {
    fault = ArchiveFault{"", "its central directory does not read the same twice"};
    found = true;
  } else if (archive != nullptr && directory.recordCount > 0) {
    found = findEntryFault(archive, directory, fault);
  }
  if (archive != nullptr) {
    (void)unzClose(archive);  // a read-only handle: closing it loses nothing
  }
  (void)close(file.descriptor);  // only read
  return found;
}
