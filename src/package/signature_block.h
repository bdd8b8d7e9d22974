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
//   signature           64  Ed25519 over SIGNATURE_CONTEXT + BLAKE2b-512 of every byte
//                           of the file before the signature field
//
// The digest covers the stub, the archive, the trailer and the block's own first 28
// bytes, so no byte a reader interprets lies outside it. A digest signed with Ed25519
// rather than Ed25519ph: BLAKE2b streams the package in one pass at about four times the
// speed of the SHA-512 prehash on the i386 stub (bench/README.md), and the context text
// keeps these signatures apart from anything else the same key might sign.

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

// What the signature is made over: this fixed text, then the package's digest.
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
