#include "generator/payload_zstd.h"

#include <zstd.h>

namespace {

bool readyContext(ZSTD_CCtx*& context, int level) {
  if (context == nullptr) {
    context = ZSTD_createCCtx();
    if (context == nullptr) {
      return false;
    }
  }
  // Parameters stay from call to call; the level is set every time so that each frame
  // depends on its own input and level alone. No frame checksum: the entry's CRC-32
  // checks the data, and the stub's i386 decoder spent 7% of its time on the checksum.
  return !ZSTD_isError(ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0));
}

}  // namespace

bool zstdWhole(ZSTD_CCtx*& context, int level, const unsigned char* data, std::size_t size, std::size_t limit,
               std::vector<unsigned char>& out) {
  if (limit <= 1 || !readyContext(context, level)) {
    return false;
  }
  // No frame needs more than the bound: a limit beyond it keeps every frame.
  const std::size_t bound = ZSTD_compressBound(size);
  out.resize(limit - 1 < bound ? limit - 1 : bound);
  const std::size_t written = ZSTD_compress2(context, out.data(), out.size(), data, size);
  if (ZSTD_isError(written)) {
    return false;  // dstSize_tooSmall: it does not shrink enough
  }
  out.resize(written);
  return true;
}

void appendZstdEntryEnd(std::uint64_t entrySize, std::vector<unsigned char>& frames) {
  if (entrySize == 0 || entrySize % ZSTD_BLOCKSIZE_MAX != 0) {
    return;
  }
  // The first of the magic numbers of skippable frames, then a content length of 0.
  static const unsigned char SKIPPABLE_FRAME[] = {0x50, 0x2a, 0x4d, 0x18, 0, 0, 0, 0};
  frames.insert(frames.end(), SKIPPABLE_FRAME, SKIPPABLE_FRAME + sizeof SKIPPABLE_FRAME);
}

void closeZstdContext(ZSTD_CCtx*& context) {
  ZSTD_freeCCtx(context);
  context = nullptr;
}
