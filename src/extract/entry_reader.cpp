#include "extract/entry_reader.h"

#include <cstring>

#include "common/little_endian.h"
#include "common/whole_io.h"
#include "extract/zip_format.h"

namespace {

// The local header of a Zstandard entry, which minizip would have checked on opening it:
// its signature and its method.
bool localHeaderMatches(const ArchiveFile& file, std::uint64_t headerPosition) {
  unsigned char header[LOCAL_HEADER_SIZE];
  const std::uint64_t at = file.start + headerPosition;
  return awaitFileBytes(file.arrival, at, at + sizeof header) &&
         readFullyAt(file.descriptor, header, sizeof header, static_cast<off_t>(at)) &&
         std::memcmp(header, LOCAL_HEADER_SIGNATURE, SIGNATURE_SIZE) == 0 &&
         readLittleEndian(header + 8, 2) == METHOD_ZSTD;
}

int openZstdEntry(const unz_file_info64& info, const ArchiveDirectory& directory, std::uint64_t index,
                  const ArchiveFile& file, EntryScratch* scratch, EntryReader& reader) {
  std::uint64_t headerPosition = 0;
  std::uint64_t dataPosition = 0;
  if (file.descriptor < 0 || !checkedEntryPlace(directory, index, info.compressed_size, headerPosition, dataPosition)) {
    reader.misplaced = true;
    return UNZ_BADZIPFILE;
  }
  if (!localHeaderMatches(file, headerPosition)) {
    return UNZ_BADZIPFILE;
  }
  EntrySource source;
  source.archive = file.descriptor;
  source.arrival = file.arrival;
  source.position = file.start + dataPosition;
  source.compressedSize = info.compressed_size;
  source.size = info.uncompressed_size;
  source.crc = static_cast<std::uint32_t>(info.crc);
  source.method = METHOD_ZSTD;
  reader.zstd = true;
  reader.dataPosition = dataPosition;
  openZstdStream(source, scratch != nullptr ? *scratch : reader.ownScratch, reader.stream);
  return UNZ_OK;
}

}  // namespace

bool isReadableMethod(std::uint64_t method) {
  return method == METHOD_STORED || method == METHOD_DEFLATED || method == METHOD_ZSTD;
}

int openEntryReader(unzFile archive, const unz_file_info64& info, const ArchiveDirectory& directory,
                    std::uint64_t index, const ArchiveFile& file, EntryScratch* scratch, EntryReader& reader) {
  reader.archive = archive;
  reader.zstd = false;
  reader.misplaced = false;
  // No password is ever given, so minizip would hand out encrypted bytes as they stand,
  // and other methods' data raw, without a CRC check.
  if ((info.flag & ENCRYPTED_FLAG) != 0 || !isReadableMethod(info.compression_method)) {
    return UNZ_BADZIPFILE;
  }
  if (info.compression_method == METHOD_ZSTD) {
    return openZstdEntry(info, directory, index, file, scratch, reader);
  }
  int result = unzOpenCurrentFilePassword(archive, nullptr);
  // minizip reads the data from where its own reading of the records puts it; that must
  // be the place the structure check vouched for.
  if (result == UNZ_OK &&
      !isCheckedEntryData(directory, index, unzGetCurrentFileZStreamPos64(archive), info.compressed_size)) {
    reader.misplaced = true;
    result = UNZ_BADZIPFILE;
  }
  if (result != UNZ_OK) {
    (void)unzCloseCurrentFile(archive);  // the open's verdict is the one that counts
  }
  return result;
}

std::uint64_t entryReaderDataPosition(const EntryReader& reader) {
  return reader.zstd ? reader.dataPosition : unzGetCurrentFileZStreamPos64(reader.archive);
}

int readEntryReader(EntryReader& reader, void* buffer, unsigned size) {
  return reader.zstd ? readZstdStream(reader.stream, buffer, size) : unzReadCurrentFile(reader.archive, buffer, size);
}

int closeEntryReader(EntryReader& reader) {
  if (!reader.zstd) {
    return unzCloseCurrentFile(reader.archive);
  }
  releaseEntryScratch(reader.ownScratch);
  return closeZstdStream(reader.stream);
}
