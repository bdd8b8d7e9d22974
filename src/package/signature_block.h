#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The signature block a signed package carries after its trailer, at the very end of the
// file. A stub without trusted keys takes it for trailing bytes and never reads it.
//
//   magic field         16  "KUVO_SIGNATURE", NUL-padded
//   format version       4  1, big-endian
//   key identifier       8  the first 8 bytes of BLAKE2b-512 of the signer's public key
//   signature           64  Ed25519 over SIGNATURE_CONTEXT + the package digest below
//
// The signed bytes are every byte of the file before the signature field: the stub, the
// archive, the trailer and the block's own first 28 bytes, so no byte a reader interprets
// lies outside them. Their digest is a hash tree of two levels, all of it BLAKE2b-512 as
// libsodium computes it (crypto_generichash_blake2b with salt and personalization), so
// that the chunks can be digested on several cores at once:
//
//   N        the number of signed bytes; chunk i holds bytes [i * 512 KiB, (i + 1) * 512 KiB)
//            of them, the last one what is left (at least 1 byte); n = ceil(N / 512 KiB)
//   leaf i   BLAKE2b-512 of chunk i, no key, salt = i (8 bytes big-endian) || N (8 bytes
//            big-endian), personalization = "kuv_fwsfx leaf" NUL-padded to 16
//   root     BLAKE2b-512 of leaf 0 || leaf 1 || ... || leaf n-1, no key, salt = N (8 bytes
//            big-endian) || 524288 (the chunk size, 8 bytes big-endian), personalization =
//            "kuv_fwsfx root" NUL-padded to 16
//
// The root is the package digest. The personalizations keep a leaf from standing for a
// root and the other way round; the index and the length in every leaf's salt bind each
// chunk to its place and to the whole, so chunks cannot be moved, dropped or repeated,
// nor a package cut or extended at a chunk boundary. This is a plain tree over the
// library's primitive, with nothing computed by hand. Ed25519 signs the digest rather
// than the bytes (Ed25519ph would prehash with SHA-512, three times slower on the i386
// stub than BLAKE2b, bench/README.md), and the context text keeps these signatures apart
// from anything else the same key might sign.

constexpr char SIGNATURE_MAGIC[] = "KUVO_SIGNATURE";
constexpr std::size_t SIGNATURE_MAGIC_FIELD_SIZE = 16;
constexpr std::size_t SIGNATURE_FORMAT_FIELD_SIZE = 4;
constexpr std::uint32_t SIGNATURE_FORMAT_VERSION = 1;
constexpr std::size_t KEY_ID_SIZE = 8;
constexpr std::size_t SIGNATURE_SIZE = 64;
constexpr std::size_t PUBLIC_KEY_SIZE = 32;
constexpr std::size_t SECRET_KEY_SIZE = 64;  // the seed followed by the public key
constexpr std::size_t PACKAGE_DIGEST_SIZE = 64;
constexpr std::size_t SIGNATURE_BLOCK_HEADER_SIZE =
    SIGNATURE_MAGIC_FIELD_SIZE + SIGNATURE_FORMAT_FIELD_SIZE + KEY_ID_SIZE;
constexpr std::size_t SIGNATURE_BLOCK_SIZE = SIGNATURE_BLOCK_HEADER_SIZE + SIGNATURE_SIZE;

static_assert(sizeof(SIGNATURE_MAGIC) <= SIGNATURE_MAGIC_FIELD_SIZE, "magic and its NUL fit the field");
static_assert(SIGNATURE_BLOCK_HEADER_SIZE == 28, "28 = 16 + 4 + 8");
static_assert(SIGNATURE_BLOCK_SIZE == 92, "92 = 28 + 64");

// What the signature is made over: this fixed text, then the package digest (the root).
constexpr char SIGNATURE_CONTEXT[] = "kuv_fwsfx signed package, BLAKE2b-512 digest";
constexpr std::size_t SIGNED_MESSAGE_SIZE = sizeof(SIGNATURE_CONTEXT) + PACKAGE_DIGEST_SIZE;

// One block, decoded.
struct SignatureBlock {
  std::uint32_t formatVersion = 0;
  unsigned char keyId[KEY_ID_SIZE] = {};
  unsigned char signature[SIGNATURE_SIZE] = {};
};

// Whether the first `count` bytes of `bytes` (at most the magic field's size) are the
// start of a magic field: a block, or what a cut left of one.
bool startsLikeSignatureBlock(const unsigned char* bytes, std::size_t count);

// The 92 bytes of a block; `block` is filled whenever the magic matches.
// true: the magic field matches. false: these bytes are no signature block.
bool decodeSignatureBlock(const unsigned char (&bytes)[SIGNATURE_BLOCK_SIZE], SignatureBlock& block);
void encodeSignatureBlock(const SignatureBlock& block, unsigned char (&bytes)[SIGNATURE_BLOCK_SIZE]);

// The key identifier of `publicKey`: the first 8 bytes of its BLAKE2b-512.
void keyIdOf(const unsigned char (&publicKey)[PUBLIC_KEY_SIZE], unsigned char (&keyId)[KEY_ID_SIZE]);
// The identifier as 16 lower-case hexadecimal digits, as messages and `info` show it.
std::string keyIdText(const unsigned char (&keyId)[KEY_ID_SIZE]);

// SIGNATURE_CONTEXT with its NUL, followed by `digest`.
void buildSignedMessage(const unsigned char (&digest)[PACKAGE_DIGEST_SIZE],
                        unsigned char (&message)[SIGNED_MESSAGE_SIZE]);
