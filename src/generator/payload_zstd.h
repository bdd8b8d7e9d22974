#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZSTD_CCtx_s;

// Compresses `size` bytes into one Zstandard frame at `level`, which records the content
// size and no checksum (the entry's CRC-32 checks it), kept only when it comes to fewer
// than `limit` bytes (SIZE_MAX: always kept). `context` is the worker's, made on first use and kept for the next
// call. true: `out` holds the frame. false: it would not shrink that far, or no memory
// for the context (`out` is then undefined); prints nothing, as the other compressors.
bool zstdWhole(ZSTD_CCtx_s*& context, int level, const unsigned char* data, std::size_t size, std::size_t limit,
               std::vector<unsigned char>& out);

// What follows the last frame of an entry of `entrySize` bytes: nothing, or for a size
// that is a whole number of 128 KiB blocks an empty skippable frame (8 bytes), which
// every decoder passes over. libarchive 3.6 (bsdtar) fails such an entry without it
// ("Truncated zstd file body"): having filled its last output buffer exactly, it asks
// for more input where there is none.
void appendZstdEntryEnd(std::uint64_t entrySize, std::vector<unsigned char>& frames);

// Frees a context of zstdWhole (nullptr is fine) and clears the pointer.
void closeZstdContext(ZSTD_CCtx_s*& context);
