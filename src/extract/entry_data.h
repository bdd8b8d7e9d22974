#pragma once

#include <libdeflate.h>
#include <zstd.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/file_arrival.h"

struct EntryPiece;

// The fast way of an entry's data to its file: read straight from the archive's
// descriptor, inflated and checked with libdeflate, which inflates about 2.5 times and
// sums CRC-32 about 3 times as fast as the zlib under minizip. It only ever finishes an
// entry whose data is exactly as recorded; anything else it leaves to minizip's own
// stream, whose messages and partial files are the walk's.

// Where an entry's data lies and what it must come to.
struct EntrySource {
  int archive = -1;                 // a descriptor of the archive, read with pread and mmap
  FileArrival* arrival = nullptr;   // what of the archive has arrived while it is copied
  std::uint64_t position = 0;       // its first data byte in the archive
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;           // uncompressed
  std::uint32_t crc = 0;            // as recorded
  unsigned method = 0;              // stored, deflated or Zstandard
  // Where its pieces start, from a well-formed index (entry_pieces.h); nullptr or empty
  // for an entry of one piece.
  const std::vector<EntryPiece>* pieces = nullptr;
  unsigned pieceThreads = 1;        // threads that inflate the pieces, the caller's among them
};

// One extraction thread's buffers and inflater, kept from entry to entry.
struct EntryScratch {
  libdeflate_decompressor* inflater = nullptr;
  ZSTD_DCtx* zstd = nullptr;  // the decoder of Zstandard entries, made for the first one
  std::vector<unsigned char> input;
  std::vector<unsigned char> output;
  // Bytes of address space this walk may still map for inflating large entries in one
  // call; shared by the walk's threads, so that together they stay within what a 32-bit
  // process can map.
  std::atomic<std::uint64_t>* mappable = nullptr;
};

// Releases the scratch's buffers and decoders.
void releaseEntryScratch(EntryScratch& scratch);

// Address space one walk may map at once for inflating in one call: input and output
// of the entries being inflated so, together.
constexpr std::uint64_t WALK_MAPPABLE_BYTES = std::uint64_t{1536} << 20;

// The most that intact data of `compressedSize` bytes decodes to by `method` (deflated,
// else Zstandard): a size claimed beyond it is damaged data, for which no blocks are
// allocated before the data shows what it holds.
std::uint64_t largestDecodedSize(unsigned method, std::uint64_t compressedSize);

// Takes `bytes` of the walk's mappable address space (`mappable`, WALK_MAPPABLE_BYTES at
// the start): true when they were left; whoever took them adds them back once unmapped.
bool reserveMapping(std::atomic<std::uint64_t>& mappable, std::uint64_t bytes);

// Writes the entry's data into `out`, an empty file opened for reading and writing, and
// checks it. true: the file holds exactly the `size` bytes recorded and their CRC-32 is
// the recorded one. false: nothing is decided (the data is damaged or not as recorded, a
// read, write or mapping failed, or a termination signal is pending); the file may hold
// any part of it, its offset anywhere. Prints nothing.
bool writeEntryDataDirect(const EntrySource& source, int out, EntryScratch& scratch);
