#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "package/signature_block.h"
#include "package/signed_package.h"
#include "package/trusted_keys.h"

// The digest a signature block signs: a hash tree of two levels over the signed bytes
// (every byte of the file before the signature field), so that its chunks can be
// digested on several cores at once. signature_block.h gives the construction.

// Leaves of this many bytes; the last one holds what is left, at least one byte.
constexpr std::size_t DIGEST_CHUNK_SIZE = 512 * 1024;
// The BLAKE2b personalization of the leaves and of the root: the two levels can never
// stand for each other.
constexpr char DIGEST_LEAF_PERSONAL[] = "kuv_fwsfx leaf";
constexpr char DIGEST_ROOT_PERSONAL[] = "kuv_fwsfx root";
constexpr std::size_t DIGEST_PARAMETER_SIZE = 16;  // BLAKE2b's salt and personalization
static_assert(sizeof(DIGEST_LEAF_PERSONAL) <= DIGEST_PARAMETER_SIZE, "fits BLAKE2b's personalization");
static_assert(sizeof(DIGEST_ROOT_PERSONAL) <= DIGEST_PARAMETER_SIZE, "fits BLAKE2b's personalization");

// The number of leaves of `totalLength` signed bytes (at least 1).
std::uint64_t digestChunkCount(std::uint64_t totalLength);

// -1 when the library cannot start (one message written), else 0. Before any digest.
int startDigestLibrary();

// The leaf digest of chunk `index` of `totalLength` signed bytes, fed in pieces.
struct ChunkDigest {
  crypto_generichash_blake2b_state state;
};
void startChunkDigest(ChunkDigest& digest, std::uint64_t index, std::uint64_t totalLength);
void addToChunkDigest(ChunkDigest& digest, const unsigned char* bytes, std::size_t count);
void finishChunkDigest(ChunkDigest& digest, unsigned char (&leaf)[PACKAGE_DIGEST_SIZE]);

// The root over `leafCount` leaf digests in chunk order, 64 bytes each.
void digestLeaves(const unsigned char* leaves, std::uint64_t leafCount, std::uint64_t totalLength,
                  unsigned char (&root)[PACKAGE_DIGEST_SIZE]);

// Checks the block's signature over `root` against each trusted key that bears its
// identifier. GOOD when one of them made it, CHANGED otherwise (with
// `package.changeReason` set); `package.verdict` is set to the same.
SignatureVerdict checkPackageSignature(const unsigned char (&root)[PACKAGE_DIGEST_SIZE], SignedPackage& package,
                                       const TrustedKeys& keys);
