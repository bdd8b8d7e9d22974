#pragma once

#include <cstddef>
#include <cstdint>

// The unsigned little-endian number in the `count` bytes (at most 8) at `bytes`, each
// byte widened before its shift, as ZIP records store every field.
inline std::uint64_t readLittleEndian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    value = (value << 8) | static_cast<std::uint64_t>(bytes[i]);
  }
  return value;
}
