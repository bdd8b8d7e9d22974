#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/entry_data.h"

// A large entry written by our generator is made of pieces that decode on their own. A
// deflated one is one deflate stream whose pieces each start with no window behind them
// and all but the last end on a byte boundary (a flush) without ending the stream, so
// every other reader inflates the entry as one stream; a Zstandard one is a run of frames,
// which share no history anyway, each piece one or more whole frames. Where each piece
// starts, in compressed and in uncompressed bytes, is recorded in an extra field of the
// entry's central record under a header ID of our own, which other readers skip as they
// skip every field they do not know. The stub decodes the pieces side by side, each into
// its place in the file.
//
// The field's data, little-endian:
//   1 byte   PIECE_INDEX_VERSION
//   8 bytes  the entry's compressed size
//   8 bytes  the entry's uncompressed size
//   then per piece, in order: 8 bytes where its data starts in the entry's compressed
//   data, 8 bytes where its bytes start in the entry's uncompressed data.
// The first piece starts at 0 and 0; each piece ends where the next starts, the last at
// the entry's sizes.

// 'f' 'p' as the field's first two bytes; no header ID the ZIP application note or the
// common tools assign.
constexpr std::uint16_t PIECE_INDEX_HEADER_ID = 0x7066;
constexpr std::uint8_t PIECE_INDEX_VERSION = 1;
constexpr std::size_t EXTRA_FIELD_HEADER_SIZE = 4;  // header ID and data size, 2 bytes each
constexpr std::size_t PIECE_INDEX_HEAD_SIZE = 1 + 8 + 8;
constexpr std::size_t PIECE_RECORD_SIZE = 8 + 8;
constexpr std::size_t EXTRA_FIELD_DATA_LIMIT = 0xffff;
// As many pieces as one extra field's data can hold.
constexpr std::size_t MAX_PIECES = (EXTRA_FIELD_DATA_LIMIT - PIECE_INDEX_HEAD_SIZE) / PIECE_RECORD_SIZE;
static_assert(PIECE_INDEX_HEAD_SIZE + MAX_PIECES * PIECE_RECORD_SIZE <= EXTRA_FIELD_DATA_LIMIT, "the index fits");
// A piece inflates to at most this many bytes: what the threads map at once stays small
// beside a 32-bit address space.
constexpr std::uint64_t MAX_PIECE_SIZE = std::uint64_t{32} << 20;
// Its compressed data, at most: deflate's stored blocks add 5 bytes per 65,535, Zstandard's
// raw blocks 3 per 131,072.
constexpr std::uint64_t MAX_PIECE_COMPRESSED_SIZE = MAX_PIECE_SIZE + MAX_PIECE_SIZE / 1024;

// Where one piece starts.
struct EntryPiece {
  std::uint64_t compressedStart = 0;
  std::uint64_t start = 0;
};

// The data of the first extra field with `headerId` among the `extraSize` bytes of a
// record's extra fields, `dataSize` bytes long; nullptr when there is none before the
// fields end or a field runs past their end.
const unsigned char* findExtraField(const unsigned char* extra, std::size_t extraSize, std::uint16_t headerId,
                                    std::size_t& dataSize);

// The whole extra field (header ID, size and data) recording `pieces` of an entry of the
// given sizes, appended to `field`. The caller keeps to MAX_PIECES.
void appendPieceIndexField(const std::vector<EntryPiece>& pieces, std::uint64_t compressedSize, std::uint64_t size,
                           std::vector<unsigned char>& field);

// Finds the piece index among the `extraSize` bytes of a central record's extra fields.
// true: `pieces` holds a well-formed index for an entry of these sizes: the field is
// where the fields' own lengths put it, at least two pieces, the first at 0 and 0, every
// piece at least 2 compressed and 1 uncompressed bytes long and no longer than the
// bounds above, starts strictly rising and within the sizes, and the sizes those the
// field records. false: none, or anything else (`pieces` then empty).
bool readPieceIndex(const unsigned char* extra, std::size_t extraSize, std::uint64_t compressedSize,
                    std::uint64_t size, std::vector<EntryPiece>& pieces);

// Decodes the deflated or Zstandard entry `source` into `out` (empty, open for reading
// and writing) piece by piece on `threads` threads, the calling one among them, each
// piece (libdeflate; libzstd in one call) from a mapping of the archive into a mapping of
// its place in the file, whose blocks are allocated first. true: every piece decoded to
// exactly its length and used exactly its compressed bytes, and the CRC-32 over the
// whole (the pieces' combined) is the recorded one. false: nothing is decided (damaged
// data, an index that does not match it, a failed mapping or thread, a pending
// termination signal); the file may hold anything. The same verdict and bytes whatever
// the number of threads. Prints nothing. `mappable` is the walk's address-space budget
// (entry_data.h).
bool decodePieces(const EntrySource& source, const std::vector<EntryPiece>& pieces, int out, unsigned threads,
                  std::atomic<std::uint64_t>* mappable);
