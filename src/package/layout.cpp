/*
 * Holds the two marker texts in reversed form and turns them back at run time, and converts the
 * archive length between a number and its four stored bytes. restorePattern relies on
 * reverseInPlace, and the encoder and decoder must stay exact mirrors of each other.
 */
#include "package/layout.h"

#include <cstring>
#include <utility>

const char VERSION_PATTERN_REVERSED[] = ":TTAP_NOISREV_OVUK";
const char EXTRA_TOOL_PATTERN_REVERSED[] = ":TTAP_LOOT_ARTXE_OVUK";
static_assert(sizeof(VERSION_PATTERN_REVERSED) == VERSION_PATTERN_LENGTH + 1, "18 characters");
static_assert(sizeof(EXTRA_TOOL_PATTERN_REVERSED) == EXTRA_TOOL_PATTERN_LENGTH + 1, "21 characters");

void reverseInPlace(char* buffer, std::size_t length) {
  // Stops at the middle: of 21 characters, 10 pairs are swapped and the eleventh stays.
  for (std::size_t i = 0; i < length / 2; ++i) {
    std::swap(buffer[i], buffer[length - 1 - i]);
  }
}

void restorePattern(const char* reversedPattern, char (&field)[PATTERN_FIELD_SIZE]) {
  std::memset(field, 0, sizeof field);
  // Copies at most 31 characters, so the last zero byte survives and strlen stays inside the
  // field.
  std::strncpy(field, reversedPattern, sizeof field - 1);
  // Only the text is reversed; reversing all 32 bytes would put the padding in front.
  reverseInPlace(field, std::strlen(field));
}

std::uint32_t decodeArchiveLength(const unsigned char (&field)[ARCHIVE_LENGTH_FIELD_SIZE]) {
  // Widened before shifting, since a first byte of 128 or more would reach an int's sign bit.
  // Bytes 0, 1, 0, 2 give 65538.
  return (static_cast<std::uint32_t>(field[0]) << 24) | (static_cast<std::uint32_t>(field[1]) << 16) |
         (static_cast<std::uint32_t>(field[2]) << 8) | static_cast<std::uint32_t>(field[3]);
}

void encodeArchiveLength(std::uint32_t length, unsigned char (&field)[ARCHIVE_LENGTH_FIELD_SIZE]) {
  field[0] = static_cast<unsigned char>(length >> 24);
  field[1] = static_cast<unsigned char>(length >> 16);
  field[2] = static_cast<unsigned char>(length >> 8);
  field[3] = static_cast<unsigned char>(length);
}
