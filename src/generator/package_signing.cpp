#include "generator/package_signing.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/read_file.h"
#include "package/package_digest.h"

namespace {

// The digest of every byte of the file at `packagePath`, then the block's header.
// 0, or -1 after the message.
int digestWholeFile(const std::string& packagePath, const SignedPackage& block,
                    unsigned char (&packageDigest)[PACKAGE_DIGEST_SIZE]) {
  PackageDigest digest;
  if (startPackageDigest(digest) != 0) {
    return -1;
  }
  ReadFile package(std::fopen(packagePath.c_str(), "rb"));
  if (!package || fseeko(package.get(), 0, SEEK_END) != 0) {
    printError("Cannot read '%s' to sign it: %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  const off_t size = ftello(package.get());
  if (size < 0 || addFileRangeToDigest(package.get(), 0, size, digest, packagePath.c_str()) != 0) {
    return -1;
  }
  finishPackageDigest(digest, block, packageDigest);
  return 0;
}

int appendBytes(const std::string& packagePath, const unsigned char* bytes, std::size_t count) {
  FILE* out = std::fopen(packagePath.c_str(), "ab");
  if (out == nullptr) {
    printError("Cannot append the signature to '%s': %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  // A failed flush or close is a lost write.
  bool written = std::fwrite(bytes, 1, count, out) == count && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
  int error = errno;
  if (std::fclose(out) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    printError("Cannot append the signature to '%s': %s\n", packagePath.c_str(), std::strerror(error));
    return -1;
  }
  return 0;
}

}  // namespace

int checkPackageFileSignature(const std::string& packagePath, const TrustedKeys& keys, SignedPackage& result) {
  ReadFile package(std::fopen(packagePath.c_str(), "rb"));
  if (!package) {
    printError("Cannot open '%s': %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  if (readSignedPackage(package.get(), packagePath.c_str(), keys, result) != 0) {
    return -1;
  }
  if (result.verdict != SignatureVerdict::GOOD) {
    return 0;
  }
  PackageDigest digest;
  if (startPackageDigest(digest) != 0 ||
      addFileRangeToDigest(package.get(), 0, result.contentEnd, digest, packagePath.c_str()) != 0) {
    return -1;
  }
  (void)checkPackageSignature(digest, result, keys);  // the verdict is left in `result`
  return 0;
}

int signPackageFile(const std::string& packagePath, const SecretKey& key) {
  TrustedKey signer;
  publicKeyOf(key, signer.publicKey);
  SignedPackage block;
  block.block.formatVersion = SIGNATURE_FORMAT_VERSION;
  keyIdOf(signer.publicKey, block.block.keyId);
  unsigned char bytes[SIGNATURE_BLOCK_SIZE];
  encodeSignatureBlock(block.block, bytes);
  std::memcpy(block.blockHeader, bytes, sizeof block.blockHeader);

  unsigned char packageDigest[PACKAGE_DIGEST_SIZE];
  if (digestWholeFile(packagePath, block, packageDigest) != 0) {
    return -1;
  }
  unsigned char message[SIGNED_MESSAGE_SIZE];
  buildSignedMessage(packageDigest, message);
  (void)crypto_sign_detached(block.block.signature, nullptr, message, sizeof message, key.bytes);  // always 0
  encodeSignatureBlock(block.block, bytes);
  if (appendBytes(packagePath, bytes, sizeof bytes) != 0) {
    return -1;
  }

  const TrustedKeys keys = {&signer, 1};
  SignedPackage check;
  if (checkPackageFileSignature(packagePath, keys, check) != 0) {
    return -1;
  }
  if (check.verdict != SignatureVerdict::GOOD) {
    printSignatureRefusal(check, packagePath.c_str());
    printError("The package does not check as signed; it was not written\n");
    return -1;
  }
  return 0;
}
