#pragma once

#include <cstddef>
#include <vector>

struct ZSTD_CCtx_s;

// Compresses `size` bytes into one Zstandard frame at `level`, which records the content
// size and no checksum (the entry's CRC-32 checks it), kept only when it comes to fewer
// than `limit` bytes (SIZE_MAX: always kept). `context` is the worker's, made on first use and kept for the next
// call. true: `out` holds the frame. false: it would not shrink that far, or no memory
// for the context (`out` is then undefined); prints nothing, as the other compressors.
bool zstdWhole(ZSTD_CCtx_s*& context, int level, const unsigned char* data, std::size_t size, std::size_t limit,
               std::vector<unsigned char>& out);

// Frees a context of zstdWhole (nullptr is fine) and clears the pointer.
void closeZstdContext(ZSTD_CCtx_s*& context);
