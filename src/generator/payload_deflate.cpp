#include "generator/payload_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include "common/messages.h"

namespace {

// The level zip uses unless told otherwise, for both compressors.
constexpr int DEFLATE_LEVEL = 6;
// zlib's default memory for its match search.
constexpr int MEMORY_LEVEL = 8;
// A sync flush adds an empty stored block, five bytes at most; the rest is room to spare
// so that one call nearly always does.
constexpr std::size_t FLUSH_ROOM = 64;

}  // namespace

int openDeflateTools(DeflateTools& tools) {
  tools.whole = libdeflate_alloc_compressor(DEFLATE_LEVEL);
  tools.pieces = new z_stream();
  if (tools.whole == nullptr ||
      deflateInit2(tools.pieces, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    printError("Cannot set up the compressor: out of memory\n");
    if (tools.whole != nullptr) {
      libdeflate_free_compressor(tools.whole);
    }
    delete tools.pieces;
    tools = DeflateTools();
    return -1;
  }
  return 0;
}

void closeDeflateTools(DeflateTools& tools) {
  if (tools.whole != nullptr) {
    libdeflate_free_compressor(tools.whole);
  }
  if (tools.pieces != nullptr) {
    (void)deflateEnd(tools.pieces);  // only frees; what it held is no longer wanted
    delete tools.pieces;
  }
  tools = DeflateTools();
}

bool deflateWhole(DeflateTools& tools, const unsigned char* data, std::size_t size, std::size_t limit,
                  std::vector<unsigned char>& out) {
  if (limit <= 1) {
    return false;
  }
  out.resize(limit - 1);
  // The compressor gives up, returning 0, once its output would not fit.
  std::size_t written = libdeflate_deflate_compress(tools.whole, data, size, out.data(), out.size());
  if (written == 0) {
    return false;
  }
  out.resize(written);
  return true;
}

int deflatePiece(DeflateTools& tools, const unsigned char* window, std::size_t windowSize, const unsigned char* data,
                 std::size_t size, bool last, std::vector<unsigned char>& out) {
  z_stream* stream = tools.pieces;
  int result = deflateReset(stream);
  if (result == Z_OK && windowSize > 0) {
    result = deflateSetDictionary(stream, window, static_cast<uInt>(windowSize));
  }
  if (result != Z_OK) {
    return result;
  }
  out.resize(deflateBound(stream, static_cast<uLong>(size)) + FLUSH_ROOM);
  stream->next_in = const_cast<Bytef*>(data);
  stream->avail_in = static_cast<uInt>(size);
  std::size_t produced = 0;
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    stream->next_out = out.data() + produced;
    stream->avail_out = static_cast<uInt>(out.size() - produced);
    result = deflate(stream, flush);
    produced = out.size() - stream->avail_out;
    // A flush is complete once it leaves output space unused.
    bool finished = last ? result == Z_STREAM_END : (result == Z_OK && stream->avail_in == 0 && stream->avail_out > 0);
    if (finished) {
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      return result;
    }
    out.resize(out.size() * 2);
  }
  out.resize(produced);
  return Z_OK;
}
