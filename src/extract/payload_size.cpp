#include "extract/payload_size.h"

#include <minizip/unzip.h>

namespace {

// A lying directory must not wrap the sum.
void addSaturating(std::int64_t& total, ZPOS64_T size) {
  total = size > static_cast<ZPOS64_T>(INT64_MAX - total) ? INT64_MAX : total + static_cast<std::int64_t>(size);
}

}  // namespace

bool readRecordedSizes(const std::string& path, RecordedSizes& sizes) {
  sizes = RecordedSizes();
  // minizip finds the end of the central directory behind the trailer and accounts for
  // the stub image before the archive, so a package opens like a ZIP file.
  unzFile archive = unzOpen64(path.c_str());
  if (archive == nullptr) {
    return false;
  }
  int step = unzGoToFirstFile(archive);
  while (step == UNZ_OK) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;
    }
    addSaturating(sizes.compressed, info.compressed_size);
    addSaturating(sizes.uncompressed, info.uncompressed_size);
    step = unzGoToNextFile(archive);
  }
  (void)unzClose(archive);  // read-only: nothing to lose
  return true;
}
