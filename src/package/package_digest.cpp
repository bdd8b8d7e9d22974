/*
 * Computes a two-level BLAKE2b tree digest and checks an Ed25519 signature over its root. Each
 * chunk goes through start, add and finish to give a leaf; digestLeaves hashes the leaves in chunk
 * order into the root, which checkPackageSignature compares with the trusted keys. Each
 * ChunkDigest carries its own state, so leaves do not depend on the order in which they are
 * computed.
 */
#include "package/package_digest.h"

#include <cstring>

#include "common/messages.h"

static_assert(PACKAGE_DIGEST_SIZE == crypto_generichash_blake2b_BYTES_MAX, "BLAKE2b-512");
static_assert(DIGEST_PARAMETER_SIZE == crypto_generichash_blake2b_SALTBYTES, "BLAKE2b's salt");
static_assert(DIGEST_PARAMETER_SIZE == crypto_generichash_blake2b_PERSONALBYTES, "BLAKE2b's personalization");

namespace {

void putBigEndian64(std::uint64_t value, unsigned char* bytes) {
  // Fills from the last byte back, so the result is the same whatever the processor's byte order.
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

// BLAKE2b's two 16-byte parameters: two 64-bit numbers as the salt, a NUL-padded text as
// the personalization.
struct DigestParameters {
  unsigned char salt[DIGEST_PARAMETER_SIZE] = {};
  unsigned char personal[DIGEST_PARAMETER_SIZE] = {};
};

DigestParameters digestParameters(const char* personal, std::size_t personalSize, std::uint64_t first,
                                  std::uint64_t second) {
  DigestParameters parameters;
  putBigEndian64(first, parameters.salt);
  putBigEndian64(second, parameters.salt + 8);
  // `personalSize` must not exceed 16. The callers pass sizeof, which counts the NUL: 15 bytes for
  // the leaf text, with the sixteenth already zero.
  std::memcpy(parameters.personal, personal, personalSize);
  return parameters;
}

}  // namespace

std::uint64_t digestChunkCount(std::uint64_t totalLength) {
  // Rounds up without adding to `totalLength` first, which could overflow: 524288 bytes give 1
  // chunk, 524289 give 2. No bytes at all still make one, empty, leaf.
  return totalLength == 0 ? 1 : (totalLength - 1) / DIGEST_CHUNK_SIZE + 1;
}

int startDigestLibrary() {
  // Picks the library's fastest code for this processor; without it BLAKE2b runs its
  // portable code, at about half the speed.
  if (sodium_init() < 0) {
    printError("Cannot check signatures: the cryptography library does not start\n");
    return -1;
  }
  return 0;
}

void startChunkDigest(ChunkDigest& digest, std::uint64_t index, std::uint64_t totalLength) {
  // The salt binds the leaf to its place and to the whole length: equal chunks at different
  // indexes, or in packages of different lengths, get different leaves.
  const DigestParameters parameters =
      digestParameters(DIGEST_LEAF_PERSONAL, sizeof DIGEST_LEAF_PERSONAL, index, totalLength);
  (void)crypto_generichash_blake2b_init_salt_personal(&digest.state, nullptr, 0, PACKAGE_DIGEST_SIZE,
                                                      parameters.salt, parameters.personal);  // valid sizes: always 0
}

// How the chunk is split into pieces does not change the leaf; only the order of the bytes does.
void addToChunkDigest(ChunkDigest& digest, const unsigned char* bytes, std::size_t count) {
  (void)crypto_generichash_blake2b_update(&digest.state, bytes, count);  // always 0
}

void finishChunkDigest(ChunkDigest& digest, unsigned char (&leaf)[PACKAGE_DIGEST_SIZE]) {
  (void)crypto_generichash_blake2b_final(&digest.state, leaf, sizeof leaf);  // once per state: always 0
}

void digestLeaves(const unsigned char* leaves, std::uint64_t leafCount, std::uint64_t totalLength,
                  unsigned char (&root)[PACKAGE_DIGEST_SIZE]) {
  // The root's salt holds the total length and the chunk size, so changing DIGEST_CHUNK_SIZE
  // changes every root, even for a package of a single chunk.
  const DigestParameters parameters =
      digestParameters(DIGEST_ROOT_PERSONAL, sizeof DIGEST_ROOT_PERSONAL, totalLength, DIGEST_CHUNK_SIZE);
  crypto_generichash_blake2b_state state;
  (void)crypto_generichash_blake2b_init_salt_personal(&state, nullptr, 0, PACKAGE_DIGEST_SIZE, parameters.salt,
                                                      parameters.personal);  // valid sizes: always 0
  // `leaves` must hold `leafCount` digests back to back: leaf 2 starts at byte 128.
  for (std::uint64_t i = 0; i < leafCount; ++i) {
    (void)crypto_generichash_blake2b_update(&state, leaves + i * PACKAGE_DIGEST_SIZE, PACKAGE_DIGEST_SIZE);
  }
  (void)crypto_generichash_blake2b_final(&state, root, sizeof root);  // once per state: always 0
}

SignatureVerdict checkPackageSignature(const unsigned char (&root)[PACKAGE_DIGEST_SIZE], SignedPackage& package,
                                       const TrustedKeys& keys) {
  unsigned char message[SIGNED_MESSAGE_SIZE];
  buildSignedMessage(root, message);
  for (std::size_t i = 0; i < keys.count; ++i) {
    unsigned char id[KEY_ID_SIZE];
    keyIdOf(keys.keys[i].publicKey, id);
    // The identifier only selects candidates; the signature decides. It is a shortened hash that
    // two keys could share, so a failed verification goes on to the next key. With no keys, the
    // result is CHANGED.
    if (std::memcmp(id, package.block.keyId, KEY_ID_SIZE) == 0 &&
        crypto_sign_verify_detached(package.block.signature, message, sizeof message, keys.keys[i].publicKey) == 0) {
      package.verdict = SignatureVerdict::GOOD;
      return package.verdict;
    }
  }
  package.verdict = SignatureVerdict::CHANGED;
  package.changeReason = "its signature does not match its bytes";
  return package.verdict;
}
