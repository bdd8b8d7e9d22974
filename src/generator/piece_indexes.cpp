/*
 * Chooses the length of the pieces a large file is split into, and writes piece indexes into an
 * archive whose central directory is already in place. The directory is walked forward record by
 * record, and an index overwrites a field of exactly its own length, so no record moves.
 */
#include "generator/piece_indexes.h"

#include <cerrno>
#include <cstring>

#include "common/little_endian.h"
#include "common/messages.h"
#include "common/whole_io.h"
#include "extract/entry_pieces.h"
#include "extract/zip_format.h"

namespace {

// Offsets of the name, extra and comment lengths in a central record.
constexpr std::size_t NAME_LENGTH_AT = 28;
constexpr std::size_t EXTRA_LENGTH_AT = 30;
constexpr std::size_t COMMENT_LENGTH_AT = 32;

// The step must not be 0 but need not be a power of two: 5 in steps of 3 gives 7 / 3 * 3 = 6.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) {
  return (value + step - 1) / step * step;
}

}  // namespace

std::uint64_t independentPieceSize(const PieceLayout& layout, std::uint64_t size, std::uint64_t packingPieceSize) {
  if (size <= layout.from || layout.pieceSize == 0) {
    return 0;
  }
  std::uint64_t pieceSize = roundUp(layout.pieceSize, packingPieceSize);
  // With too many pieces to index, the size is spread over the largest count allowed; rounding up
  // again keeps a multiple of packingPieceSize and can only lower the count.
  if ((size + pieceSize - 1) / pieceSize > MAX_INDEXED_PIECES) {
    pieceSize = roundUp((size + MAX_INDEXED_PIECES - 1) / MAX_INDEXED_PIECES, packingPieceSize);
  }
  return pieceSize <= MAX_PIECE_SIZE ? pieceSize : 0;
}

int fillPieceIndexes(int archiveFd, const std::string& archiveName, std::uint64_t directoryStart,
                     const std::vector<PieceIndexFill>& fills) {
  // Position and ordinal carry over from one fill to the next, so fills must come in ascending
  // ordinal order: an earlier record is not revisited, and the walk would run on until the
  // signature check fails.
  std::uint64_t at = directoryStart;
  std::uint64_t ordinal = 0;
  std::vector<unsigned char> extra;
  for (const PieceIndexFill& fill : fills) {
    unsigned char record[CENTRAL_RECORD_SIZE];
    for (;;) {
      if (!readFullyAt(archiveFd, record, sizeof record, static_cast<off_t>(at)) ||
          std::memcmp(record, CENTRAL_RECORD_SIGNATURE, SIGNATURE_SIZE) != 0) {
        printError("Archive '%s' does not hold its central directory as written\n", archiveName.c_str());
        return -1;
      }
      if (ordinal == fill.ordinal) {
        break;
      }
      at += CENTRAL_RECORD_SIZE + readLittleEndian(record + NAME_LENGTH_AT, 2) +
            readLittleEndian(record + EXTRA_LENGTH_AT, 2) + readLittleEndian(record + COMMENT_LENGTH_AT, 2);
      ++ordinal;
    }
    const std::uint64_t extraAt = at + CENTRAL_RECORD_SIZE + readLittleEndian(record + NAME_LENGTH_AT, 2);
    extra.resize(static_cast<std::size_t>(readLittleEndian(record + EXTRA_LENGTH_AT, 2)));
    std::size_t dataSize = 0;
    const unsigned char* data = nullptr;
    if (readFullyAt(archiveFd, extra.data(), extra.size(), static_cast<off_t>(extraAt))) {
      data = findExtraField(extra.data(), extra.size(), PIECE_INDEX_HEADER_ID, dataSize);
    }
    if (data == nullptr || dataSize + EXTRA_FIELD_HEADER_SIZE != fill.field.size()) {
      printError("Archive '%s' does not hold its central directory as written\n", archiveName.c_str());
      return -1;
    }
    // The found data starts after its field's header, while the fill includes that header, so the
    // write begins one header earlier.
    const std::uint64_t fieldAt = extraAt + static_cast<std::uint64_t>(data - extra.data()) - EXTRA_FIELD_HEADER_SIZE;
    if (!writeFullyAt(archiveFd, fill.field.data(), fill.field.size(), static_cast<off_t>(fieldAt))) {
      printError("Cannot write archive '%s': %s\n", archiveName.c_str(), std::strerror(errno));
      return -1;
    }
  }
  return 0;
}
