#pragma once

#include <cstddef>
#include <cstdint>

#include "package/trusted_keys.h"

// The reserved table of keys a trusting stub carries in its image, found in a stub file
// by its marker and filled either when the stub is compiled (SFX_TRUSTED_KEYS) or later
// by `kuv_fwsfx_gen trust` in a copy of the template stub, whose table is empty. Both
// write the same bytes, so the same keys give the same stub either way.
//
//   offset  size
//   0       16   KEY_TABLE_MARKER, which occurs nowhere else in a stub
//   16      4    the number of keys N, big-endian, 0 to MAX_TABLE_KEYS
//   20      256  MAX_TABLE_KEYS slots of 32 bytes: the N keys, then zeros
//   276     4    CRC-32 of the 260 bytes from offset 16, big-endian
//
// The stub reads its keys only from this table in its own running image, never from the
// file it was started from. The marker, the count and the checksum let the generator
// find the table unambiguously and tell a damaged one; they are no protection against
// whoever can write the stub file, who could as well change the code that checks.
constexpr std::size_t MAX_TABLE_KEYS = 8;
constexpr std::size_t KEY_TABLE_MARKER_SIZE = 16;
constexpr std::size_t KEY_TABLE_COUNT_SIZE = 4;
constexpr std::size_t KEY_TABLE_CHECKSUM_SIZE = 4;
constexpr std::size_t KEY_TABLE_SUMMED_SIZE = KEY_TABLE_COUNT_SIZE + MAX_TABLE_KEYS * PUBLIC_KEY_SIZE;
constexpr std::size_t KEY_TABLE_SIZE = KEY_TABLE_MARKER_SIZE + KEY_TABLE_SUMMED_SIZE + KEY_TABLE_CHECKSUM_SIZE;
static_assert(KEY_TABLE_SUMMED_SIZE == 260 && KEY_TABLE_SIZE == 280, "280 = 16 + 4 + 8 * 32 + 4");

// Byte `i` of the marker's 16 bytes, "KUV_FWSFX KEYS 1" (no NUL). A function and not an
// array: a constexpr array is recorded whole in the debugging information of every unit
// that includes this, which would put more copies of the marker into a stub built with
// it. Only the generator looks for the marker; a stub's code never reads it, so that the
// table holds the one copy in the image.
constexpr unsigned char keyTableMarkerByte(std::size_t i) {
  return static_cast<unsigned char>("KUV_FWSFX KEYS 1"[i]);
}

// The table as it lies in the image: bytes only, so it has no padding and may be copied
// to and from a file as it is.
struct KeyTableImage {
  unsigned char marker[KEY_TABLE_MARKER_SIZE];
  unsigned char count[KEY_TABLE_COUNT_SIZE];
  TrustedKey keys[MAX_TABLE_KEYS];
  unsigned char checksum[KEY_TABLE_CHECKSUM_SIZE];
};
static_assert(sizeof(KeyTableImage) == KEY_TABLE_SIZE, "the table's image has no padding");

// CRC-32 (the polynomial of ZIP and zlib), bit by bit: usable when a stub is compiled,
// and fast enough for 260 bytes at run time.
constexpr std::uint32_t keyTableCrc(const unsigned char* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// The checksum over the count and the slots, which lie side by side in the image.
constexpr std::uint32_t keyTableChecksum(const KeyTableImage& table) {
  unsigned char summed[KEY_TABLE_SUMMED_SIZE] = {};
  for (std::size_t i = 0; i < KEY_TABLE_COUNT_SIZE; ++i) {
    summed[i] = table.count[i];
  }
  for (std::size_t key = 0; key < MAX_TABLE_KEYS; ++key) {
    for (std::size_t i = 0; i < PUBLIC_KEY_SIZE; ++i) {
      summed[KEY_TABLE_COUNT_SIZE + key * PUBLIC_KEY_SIZE + i] = table.keys[key].publicKey[i];
    }
  }
  return keyTableCrc(summed, sizeof summed);
}

// The table holding the first `count` of `keys` (at most MAX_TABLE_KEYS; more are not
// taken): what a compiled trusting stub holds, and what `trust` writes.
constexpr KeyTableImage keyTableOf(const TrustedKey* keys, std::size_t count) {
  KeyTableImage table = {};
  for (std::size_t i = 0; i < KEY_TABLE_MARKER_SIZE; ++i) {
    table.marker[i] = keyTableMarkerByte(i);
  }
  if (count > MAX_TABLE_KEYS) {
    count = MAX_TABLE_KEYS;
  }
  for (std::size_t i = 0; i < KEY_TABLE_COUNT_SIZE; ++i) {
    table.count[i] = static_cast<unsigned char>(count >> (8 * (KEY_TABLE_COUNT_SIZE - 1 - i)));
  }
  for (std::size_t key = 0; key < count; ++key) {
    table.keys[key] = keys[key];
  }
  const std::uint32_t checksum = keyTableChecksum(table);
  for (std::size_t i = 0; i < KEY_TABLE_CHECKSUM_SIZE; ++i) {
    table.checksum[i] = static_cast<unsigned char>(checksum >> (8 * (KEY_TABLE_CHECKSUM_SIZE - 1 - i)));
  }
  return table;
}

// What a table holds, as its count and checksum tell.
enum class KeyTableState {
  GOOD,     // `keys` names its keys (none for an empty template)
  DAMAGED,  // the count is above MAX_TABLE_KEYS, the checksum does not match, or a slot
            // past the count is not zero: nothing in it is trusted
};

// Reads `table` without looking at its marker. GOOD sets `keys` to point into `table`.
KeyTableState keysOfTable(const KeyTableImage& table, TrustedKeys& keys);
