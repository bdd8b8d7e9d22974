#include "package/package_digest.h"

#include <cstring>
#include <vector>

#include "common/messages.h"

namespace {

constexpr std::size_t DIGEST_READ_SIZE = 256 * 1024;

}  // namespace

int startPackageDigest(PackageDigest& digest) {
  // Picks the library's fastest code for this processor; without it BLAKE2b runs its
  // portable code, at about half the speed.
  if (sodium_init() < 0) {
    printError("Cannot check signatures: the cryptography library does not start\n");
    return -1;
  }
  (void)crypto_generichash_init(&digest.state, nullptr, 0, PACKAGE_DIGEST_SIZE);  // valid sizes: always 0
  return 0;
}

void addToPackageDigest(PackageDigest& digest, const void* bytes, std::size_t count) {
  (void)crypto_generichash_update(&digest.state, static_cast<const unsigned char*>(bytes), count);  // always 0
}

int addFileRangeToDigest(FILE* file, off_t from, off_t to, PackageDigest& digest, const char* packagePath) {
  if (fseeko(file, from, SEEK_SET) != 0) {
    printError("Failed to read file '%s' for its signature check\n", packagePath);
    return -1;
  }
  std::vector<unsigned char> buffer(DIGEST_READ_SIZE);
  off_t left = to - from;
  while (left > 0) {
    const std::size_t wanted = left < static_cast<off_t>(buffer.size()) ? static_cast<std::size_t>(left) : buffer.size();
    if (std::fread(buffer.data(), 1, wanted, file) != wanted) {
      printError("Failed to read file '%s' for its signature check\n", packagePath);
      return -1;
    }
    addToPackageDigest(digest, buffer.data(), wanted);
    left -= static_cast<off_t>(wanted);
  }
  return 0;
}

void finishPackageDigest(PackageDigest& digest, const SignedPackage& package,
                         unsigned char (&result)[PACKAGE_DIGEST_SIZE]) {
  addToPackageDigest(digest, package.blockHeader, sizeof package.blockHeader);
  (void)crypto_generichash_final(&digest.state, result, sizeof result);  // once per state: always 0
}

SignatureVerdict checkPackageSignature(PackageDigest& digest, SignedPackage& package, const TrustedKeys& keys) {
  unsigned char packageDigest[PACKAGE_DIGEST_SIZE];
  finishPackageDigest(digest, package, packageDigest);
  unsigned char message[SIGNED_MESSAGE_SIZE];
  buildSignedMessage(packageDigest, message);
  for (std::size_t i = 0; i < keys.count; ++i) {
    unsigned char id[KEY_ID_SIZE];
    keyIdOf(keys.keys[i].publicKey, id);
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
