#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Large files go into the archive as pieces that decode on their own (entry_pieces.h),
// which the stub inflates side by side. Below the bound a file is one stream, as every
// writer makes it: its pieces would not be worth the threads.

// Figures in bench/README.md: from 32 MiB in pieces of 8 MiB, a 1 GiB text entry grows by
// well under 1% and keeps 15 CPUs busy.
constexpr std::uint64_t PIECED_ENTRY_MIN_SIZE = std::uint64_t{32} << 20;
constexpr std::uint64_t INDEPENDENT_PIECE_SIZE = std::uint64_t{8} << 20;
// Pieces of one entry at most: the index and a zip64 field together stay within one
// record's 65,535 bytes of extra fields.
constexpr std::uint64_t MAX_INDEXED_PIECES = 4000;

// Where files are cut; the defaults are the generator's, the tests take smaller ones.
struct PieceLayout {
  std::uint64_t from = PIECED_ENTRY_MIN_SIZE;  // files larger than this are cut
  std::uint64_t pieceSize = INDEPENDENT_PIECE_SIZE;
};

// The length of the independent pieces of a file of `size` bytes: the layout's (larger
// for a file that would have more than MAX_INDEXED_PIECES), a multiple of
// `packingPieceSize`; 0 when the file is one stream (small, or so large that even
// pieces of MAX_PIECE_SIZE would be too many).
std::uint64_t independentPieceSize(const PieceLayout& layout, std::uint64_t size, std::uint64_t packingPieceSize);

// The index of central-directory record `ordinal`, written over the field of the same
// length and header ID the record holds in its place.
struct PieceIndexFill {
  std::uint64_t ordinal = 0;
  std::vector<unsigned char> field;  // the whole field: header ID, size and data
};

// Fills the indexes into the central directory that starts at byte `directoryStart` of
// the archive open as `archiveFd` (for reading and writing), once it is closed: the
// offsets in compressed bytes are known only once every piece is written. `fills` in
// rising ordinals.
//  0: done. -1: a record is not where or as it was written, or a read or write failed;
//  one message naming `archiveName` written.
int fillPieceIndexes(int archiveFd, const std::string& archiveName, std::uint64_t directoryStart,
                     const std::vector<PieceIndexFill>& fills);
