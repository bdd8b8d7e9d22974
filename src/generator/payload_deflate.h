#pragma once

#include <cstddef>
#include <vector>

struct libdeflate_compressor;
struct z_stream_s;

// One worker's compressors. Whole files go through the whole-buffer compressor, which
// is faster than zlib and packs tighter, but knows nothing of what came before its
// input and always ends its stream; the pieces of a large file, which must join into
// one stream, go through zlib, which takes the bytes before a piece as its dictionary
// and can end a piece on a byte boundary without ending the stream.
struct DeflateTools {
  libdeflate_compressor* whole = nullptr;
  z_stream_s* pieces = nullptr;
};

// 0: both ready. -1: out of memory; one message written, nothing left to close.
int openDeflateTools(DeflateTools& tools);
void closeDeflateTools(DeflateTools& tools);

// Raw deflate of `size` bytes into `out`, kept only when it comes to fewer than `limit`
// bytes: true then; false when it would not shrink that far (`out` is then undefined).
bool deflateWhole(DeflateTools& tools, const unsigned char* data, std::size_t size, std::size_t limit,
                  std::vector<unsigned char>& out);

// Raw deflate of one piece of a stream: `window` is the end of the input before it
// (at most 32 KiB that matches may reach back into; empty for the first piece). A piece
// that is not `last` ends on a byte boundary with the stream still open, so the pieces
// written one after another form a single stream.
// 0: `out` holds the piece. Otherwise zlib's error code, and no message: pieces are
// compressed on worker threads, and the caller reports the fault in the files' order.
int deflatePiece(DeflateTools& tools, const unsigned char* window, std::size_t windowSize, const unsigned char* data,
                 std::size_t size, bool last, std::vector<unsigned char>& out);
