#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/package_digest.h"
#include "package/signature_block.h"

// The tree digest of package_digest.h over bytes that a caller delivers in order, with
// the chunks digested on worker threads while the caller's thread fetches the next ones.

// Delivers the signed bytes [from, from + count) into `buffer`. Called from the caller's
// thread only, for consecutive ranges from the first chunk's start up: it may pass each
// range on (the stub writes the archive's bytes out as they come). 0, or a negative result after its own
// message (or none, as the caller's contract says).
using SignedBytesReader = int (*)(void* context, std::uint64_t from, unsigned char* buffer, std::size_t count);

// digestInChunks' result when a termination signal arrived before the last chunk was
// read: the digest is incomplete and nothing is written.
constexpr int DIGEST_STOPPED = 1;

// Memory for the chunks in flight (each worker holds one, the reading thread fills one,
// one waits): the bound of what the parallel digest keeps, whatever the package's size.
constexpr std::size_t DIGEST_BUFFER_BUDGET = 6 * 1024 * 1024;
// Below this many signed bytes (two chunks) the digest runs on the caller's thread alone:
// there is nothing to share. Already a package of the stub with keys (1.5 MB) and a tiny
// archive runs about 1.4 ms faster on workers (8.7 against 10.1 ms, bench/README.md).
constexpr std::uint64_t PARALLEL_DIGEST_MINIMUM = 2 * DIGEST_CHUNK_SIZE;

// The workers worth starting for `totalLength` bytes: `limit` (the run's digestWorkers),
// within the buffer budget and at most one per chunk; 0 for a small package or a limit
// of 0.
unsigned digestWorkerCount(std::uint64_t totalLength, unsigned limit);

// The root digest of the `totalLength` bytes `read` delivers, on `workers` threads
// besides the caller's (0: the caller's alone). The workers block every signal; the
// caller's thread polls for a termination signal before each chunk it reads. Workers
// that cannot be started, or buffers that cannot be had, leave fewer at work, down to
// none.
//  0: `root` written.
//  DIGEST_STOPPED: a termination signal is pending.
//  negative: what `read` returned.
int digestInChunks(std::uint64_t totalLength, SignedBytesReader read, void* context, unsigned workers,
                   unsigned char (&root)[PACKAGE_DIGEST_SIZE]);

// The leaf digests alone, of the chunks from `firstChunk` on: `leaves` is sized to
// digestChunkCount(totalLength) leaves of PACKAGE_DIGEST_SIZE bytes in chunk order, and
// those before `firstChunk` are left as they were. `read` is asked for the bytes from
// that chunk's start up. The same threads and results as digestInChunks.
int digestChunkLeaves(std::uint64_t totalLength, std::uint64_t firstChunk, SignedBytesReader read, void* context,
                      unsigned workers, std::vector<unsigned char>& leaves);
