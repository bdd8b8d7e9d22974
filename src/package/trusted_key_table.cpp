#include "package/trusted_key_table.h"

KeyTableState keysOfTable(const KeyTableImage& table, TrustedKeys& keys) {
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < KEY_TABLE_COUNT_SIZE; ++i) {
    count = (count << 8) | static_cast<std::uint32_t>(table.count[i]);
  }
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < KEY_TABLE_CHECKSUM_SIZE; ++i) {
    stored = (stored << 8) | static_cast<std::uint32_t>(table.checksum[i]);
  }
  if (count > MAX_TABLE_KEYS || stored != keyTableChecksum(table)) {
    return KeyTableState::DAMAGED;
  }
  // The checksum covers the empty slots too; a table the generator wrote has zeros there,
  // and anything else was not written by it.
  for (std::size_t key = count; key < MAX_TABLE_KEYS; ++key) {
    for (unsigned char byte : table.keys[key].publicKey) {
      if (byte != 0) {
        return KeyTableState::DAMAGED;
      }
    }
  }
  keys.keys = table.keys;
  keys.count = count;
  return KeyTableState::GOOD;
}
