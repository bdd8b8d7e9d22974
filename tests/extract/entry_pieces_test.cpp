// The piece index as the walk reads it from a central record's extra fields: a
// well-formed one among other fields, and every way an index can lie about the entry.

#include "extract/entry_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// The sizes of the entry that reads() checks an index against.
constexpr std::uint64_t COMPRESSED = 3000;
constexpr std::uint64_t SIZE = 9000;

// A piece holds only its starts and runs to the next one's, the last to the entry's end: here
// 1000, 1500 and 500 compressed bytes for 4000, 2000 and 3000 inflated ones.
const std::vector<EntryPiece> GOOD = {{0, 0}, {1000, 4000}, {2500, 6000}};

// The sizes can be overridden so that a case records ones that reads() does not expect.
std::vector<unsigned char> fieldOf(const std::vector<EntryPiece>& pieces, std::uint64_t compressed = COMPRESSED,
                                   std::uint64_t size = SIZE) {
  std::vector<unsigned char> field;
  appendPieceIndexField(pieces, compressed, size, field);
  return field;
}

bool reads(const std::vector<unsigned char>& extra, std::vector<EntryPiece>& pieces) {
  return readPieceIndex(extra.data(), extra.size(), COMPRESSED, SIZE, pieces);
}

TEST(PieceIndexTest, ReadsBackBehindOtherFields) {
  // A zip64 field of 8 bytes, then a Unix time field, then the index.
  std::vector<unsigned char> extra = {0x01, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x55, 0x54, 0x01, 0x00, 0x03};
  const std::vector<unsigned char> field = fieldOf(GOOD);
  // The index begins at byte 17, after fields of 4 + 8 and 4 + 1 bytes, so the reader must step
  // over each by its own length.
  extra.insert(extra.end(), field.begin(), field.end());
  std::vector<EntryPiece> pieces;
  ASSERT_TRUE(reads(extra, pieces));
  ASSERT_EQ(pieces.size(), GOOD.size());
  for (std::size_t i = 0; i < GOOD.size(); ++i) {
    EXPECT_EQ(pieces[i].compressedStart, GOOD[i].compressedStart);
    EXPECT_EQ(pieces[i].start, GOOD[i].start);
  }
}

TEST(PieceIndexTest, RefusesIndexesThatDoNotFitTheEntry) {
  struct Case {
    const char* name;
    std::function<std::vector<unsigned char>()> extra;
  };
  // Changes a copy of GOOD and keeps the right sizes, so that each case differs from a valid index
  // in one respect.
  auto with = [](std::function<void(std::vector<EntryPiece>&)> change) {
    std::vector<EntryPiece> pieces = GOOD;
    change(pieces);
    return fieldOf(pieces);
  };
  // Byte 2 of a field is the low byte of its length. The record cut short lowers it along with the
  // data, so the field still fits but its index does not; the case after it drops the byte alone,
  // so the field overruns.
  const std::vector<Case> cases = {
      {"no field", [] { return std::vector<unsigned char>(); }},
      {"one piece", [] { return fieldOf({{0, 0}}); }},
      {"the first piece not at the start", [&] { return with([](auto& p) { p[0].start = 1; }); }},
      {"the first piece's data not at the start", [&] { return with([](auto& p) { p[0].compressedStart = 1; }); }},
      {"overlapping pieces", [&] { return with([](auto& p) { p[2].start = p[1].start; }); }},
      {"pieces out of order", [&] { return with([](auto& p) { p[2].compressedStart = 500; }); }},
      {"a piece beyond the entry", [&] { return with([](auto& p) { p[2].start = SIZE; }); }},
      {"a piece's data beyond the entry's", [&] { return with([](auto& p) { p[2].compressedStart = COMPRESSED + 1; }); }},
      {"a piece of one compressed byte", [&] { return with([](auto& p) { p[2].compressedStart = COMPRESSED - 1; }); }},
      {"sizes that are not the entry's", [] { return fieldOf(GOOD, COMPRESSED, SIZE + 1); }},
      {"compressed sizes that are not the entry's", [] { return fieldOf(GOOD, COMPRESSED - 1, SIZE); }},
      {"another version", [] { auto f = fieldOf(GOOD); f[EXTRA_FIELD_HEADER_SIZE] = 2; return f; }},
      {"a record cut short", [] { auto f = fieldOf(GOOD); f[2] = static_cast<unsigned char>(f[2] - 1); f.pop_back(); return f; }},
      {"a field longer than the fields", [] { auto f = fieldOf(GOOD); f.pop_back(); return f; }},
      {"an earlier field running past the end",
       [] {
         // Claims 255 bytes of data; the good index behind it must not be picked up.
         std::vector<unsigned char> extra = {0x01, 0x00, 0xff, 0x00};
         auto f = fieldOf(GOOD);
         extra.insert(extra.end(), f.begin(), f.end());
         return extra;
       }},
  };
  for (const Case& c : cases) {
    // Starts with a stray piece, to show that a refusal empties the caller's vector.
    std::vector<EntryPiece> pieces = {{1, 1}};
    EXPECT_FALSE(reads(c.extra(), pieces)) << c.name;
    EXPECT_TRUE(pieces.empty()) << c.name;
  }
  // A piece that would inflate to more than a thread may map.
  std::vector<unsigned char> field;
  // The first piece spans MAX_PIECE_SIZE + 1 bytes, one too many, and the second the last byte.
  const std::uint64_t size = MAX_PIECE_SIZE + 2;
  appendPieceIndexField({{0, 0}, {1000, MAX_PIECE_SIZE + 1}}, COMPRESSED, size, field);
  std::vector<EntryPiece> pieces;
  EXPECT_FALSE(readPieceIndex(field.data(), field.size(), COMPRESSED, size, pieces));
  // The index is appended, so the refused one would otherwise still come first.
  field.clear();
  // Now the first piece is exactly MAX_PIECE_SIZE long: the limit itself is allowed.
  appendPieceIndexField({{0, 0}, {1000, MAX_PIECE_SIZE}}, COMPRESSED, size, field);
  EXPECT_TRUE(readPieceIndex(field.data(), field.size(), COMPRESSED, size, pieces));
}

}  // namespace
