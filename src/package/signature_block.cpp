/*
 * Converts a signature block between its fields and its stored bytes, and derives what goes with
 * it: a key's identifier, that identifier as text, and the exact message that is signed. Decoding
 * and encoding share magicField and the same offsets, so a change to one must be made in the
 * other.
 */
#include "package/signature_block.h"

#include <sodium.h>

#include <cstring>

// The library takes signatures and keys as bare pointers, so a buffer of the wrong size would
// otherwise go unnoticed at the calls.
static_assert(SIGNATURE_SIZE == crypto_sign_BYTES, "Ed25519 signature");
static_assert(PUBLIC_KEY_SIZE == crypto_sign_PUBLICKEYBYTES, "Ed25519 public key");
static_assert(SECRET_KEY_SIZE == crypto_sign_SECRETKEYBYTES, "Ed25519 secret key");
static_assert(PACKAGE_DIGEST_SIZE == crypto_generichash_BYTES_MAX, "BLAKE2b-512");

namespace {

void magicField(unsigned char (&field)[SIGNATURE_MAGIC_FIELD_SIZE]) {
  std::memset(field, 0, sizeof field);
  // Copies the magic without its NUL; the zeros set before it pad the rest and are part of what is
  // compared.
  std::memcpy(field, SIGNATURE_MAGIC, sizeof SIGNATURE_MAGIC - 1);
}

}  // namespace

bool startsLikeSignatureBlock(const unsigned char* bytes, std::size_t count) {
  unsigned char field[SIGNATURE_MAGIC_FIELD_SIZE];
  magicField(field);
  // A `count` below the field's size tests just a prefix, so a block cut off inside its magic is
  // still recognized. Zero bytes match nothing, and a larger count is refused before memcmp could
  // run past the field.
  return count > 0 && count <= sizeof field && std::memcmp(bytes, field, count) == 0;
}

bool decodeSignatureBlock(const unsigned char (&bytes)[SIGNATURE_BLOCK_SIZE], SignatureBlock& block) {
  // Checked before anything is stored, so a refusal leaves `block` as it was. Past this point any
  // format version decodes; the number is handed on without being judged.
  if (!startsLikeSignatureBlock(bytes, SIGNATURE_MAGIC_FIELD_SIZE)) {
    return false;
  }
  const unsigned char* format = bytes + SIGNATURE_MAGIC_FIELD_SIZE;
  block.formatVersion = (static_cast<std::uint32_t>(format[0]) << 24) | (static_cast<std::uint32_t>(format[1]) << 16) |
                        (static_cast<std::uint32_t>(format[2]) << 8) | static_cast<std::uint32_t>(format[3]);
  std::memcpy(block.keyId, format + SIGNATURE_FORMAT_FIELD_SIZE, KEY_ID_SIZE);
  std::memcpy(block.signature, bytes + SIGNATURE_BLOCK_HEADER_SIZE, SIGNATURE_SIZE);
  return true;
}

void encodeSignatureBlock(const SignatureBlock& block, unsigned char (&bytes)[SIGNATURE_BLOCK_SIZE]) {
  unsigned char magic[SIGNATURE_MAGIC_FIELD_SIZE];
  magicField(magic);
  std::memcpy(bytes, magic, sizeof magic);
  unsigned char* format = bytes + SIGNATURE_MAGIC_FIELD_SIZE;
  // Most significant byte first, as the decoder reads it: version 1 is stored as 0, 0, 0, 1.
  format[0] = static_cast<unsigned char>(block.formatVersion >> 24);
  format[1] = static_cast<unsigned char>(block.formatVersion >> 16);
  format[2] = static_cast<unsigned char>(block.formatVersion >> 8);
  format[3] = static_cast<unsigned char>(block.formatVersion);
  std::memcpy(format + SIGNATURE_FORMAT_FIELD_SIZE, block.keyId, KEY_ID_SIZE);
  std::memcpy(bytes + SIGNATURE_BLOCK_HEADER_SIZE, block.signature, SIGNATURE_SIZE);
}

void keyIdOf(const unsigned char (&publicKey)[PUBLIC_KEY_SIZE], unsigned char (&keyId)[KEY_ID_SIZE]) {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  (void)crypto_generichash(digest, sizeof digest, publicKey, sizeof publicKey, nullptr, 0);  // fixed sizes: always 0
  // The identifier is the front of the full 64-byte digest. Asking BLAKE2b for a shorter digest
  // would give other bytes, because the output length enters the hash.
  std::memcpy(keyId, digest, KEY_ID_SIZE);
}

std::string keyIdText(const unsigned char (&keyId)[KEY_ID_SIZE]) {
  // Two hexadecimal digits for each byte, and the closing NUL.
  char text[2 * KEY_ID_SIZE + 1];
  (void)sodium_bin2hex(text, sizeof text, keyId, KEY_ID_SIZE);  // the buffer fits: it returns `text`
  return text;
}

void buildSignedMessage(const unsigned char (&digest)[PACKAGE_DIGEST_SIZE],
                        unsigned char (&message)[SIGNED_MESSAGE_SIZE]) {
  // Signing and checking must build the same bytes, so another context text or size here would
  // make existing signatures fail. The digest starts right where the context ends.
  std::memcpy(message, SIGNATURE_CONTEXT, sizeof SIGNATURE_CONTEXT);
  std::memcpy(message + sizeof SIGNATURE_CONTEXT, digest, PACKAGE_DIGEST_SIZE);
}
