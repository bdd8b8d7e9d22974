#pragma once

// The package digest a signature block signs, computed here from libsodium's calls
// alone, as the format describes it and with none of the product's code: what the
// tests and the fuzz targets check the product's digest and signatures against.
// Header-only, for the fuzz targets too.

#include <sodium.h>

#include <cstdint>
#include <string>

// 512 KiB leaves; each BLAKE2b-512 with the salt index || length and the personalization
// "kuv_fwsfx leaf"; the root BLAKE2b-512 over the leaves with the salt length || 512 KiB
// and the personalization "kuv_fwsfx root". Numbers 8 bytes big-endian.
constexpr std::size_t TREE_CHUNK_SIZE = 512 * 1024;

inline void treeBigEndian(std::uint64_t value, unsigned char* bytes) {
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
}

// The 64-byte root over `signedBytes` (every byte before the signature field).
inline std::string treeDigestOf(const std::string& signedBytes) {
  const std::uint64_t length = signedBytes.size();
  const std::uint64_t chunks = length == 0 ? 1 : (length + TREE_CHUNK_SIZE - 1) / TREE_CHUNK_SIZE;
  std::string leaves;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    unsigned char salt[16];
    treeBigEndian(i, salt);
    treeBigEndian(length, salt + 8);
    const unsigned char personal[16] = "kuv_fwsfx leaf";
    const std::size_t from = static_cast<std::size_t>(i * TREE_CHUNK_SIZE);
    const std::size_t count = signedBytes.size() - from < TREE_CHUNK_SIZE ? signedBytes.size() - from : TREE_CHUNK_SIZE;
    unsigned char leaf[64];
    (void)crypto_generichash_blake2b_salt_personal(leaf, sizeof leaf,
                                                   reinterpret_cast<const unsigned char*>(signedBytes.data()) + from,
                                                   count, nullptr, 0, salt, personal);
    leaves.append(reinterpret_cast<const char*>(leaf), sizeof leaf);
  }
  unsigned char salt[16];
  treeBigEndian(length, salt);
  treeBigEndian(TREE_CHUNK_SIZE, salt + 8);
  const unsigned char personal[16] = "kuv_fwsfx root";
  unsigned char root[64];
  (void)crypto_generichash_blake2b_salt_personal(root, sizeof root,
                                                 reinterpret_cast<const unsigned char*>(leaves.data()), leaves.size(),
                                                 nullptr, 0, salt, personal);
  return std::string(reinterpret_cast<const char*>(root), sizeof root);
}
