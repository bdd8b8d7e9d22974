#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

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
    info.tmz_date.tm_mon = static_cast<uInt>(entry.month - 1);
    info.tmz_date.tm_mday = static_cast<uInt>(entry.day);
    info.tmz_date.tm_hour = static_cast<uInt>(entry.hour);
    info.tmz_date.tm_min = static_cast<uInt>(entry.minute);
    info.tmz_date.tm_sec = static_cast<uInt>(entry.second);
    info.external_fa = static_cast<uLong>(entry.unixMode) << 16;
    int method = entry.deflate ? Z_DEFLATED : 0;
    int level = entry.deflate ? Z_DEFAULT_COMPRESSION : 0;
    // Encryption seeds its header with the CRC of the plain bytes.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.bytes.data()), static_cast<uInt>(entry.bytes.size()));
    uLong versionMadeBy = entry.unixHost ? (3u << 8) | 20u : 20u;
    int result = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                         level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                         entry.password.empty() ? nullptr : entry.password.c_str(), crc,
                                         versionMadeBy, 0, entry.zip64 ? 1 : 0);
    if (result == ZIP_OK && !entry.bytes.empty()) {
      result = zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size()));
    }
    if (result == ZIP_OK) {
      result = zipCloseFileInZip(zip);
    }
    if (result != ZIP_OK) {
      ADD_FAILURE() << "minizip error " << result << " writing entry " << entry.name;
      ok = false;
      break;
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) {
    ADD_FAILURE() << "zipClose failed for " << path;
    ok = false;
  }
  return ok;
}
