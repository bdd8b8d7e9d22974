/*
 * Signs a finished package in place and judges the signatures of existing ones. Signing digests
 * the file's bytes followed by the signature block's header, signs a message built from that
 * digest, and appends the whole block. It then runs the result through the same check that serves
 * packages opened by path, so signer and checker must agree on which bytes are digested. A bad
 * signature is a verdict in the result, while -1 stands for a check that could not be carried out.
 */
#include "generator/package_signing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/read_file.h"
#include "common/worker_threads.h"
#include "generator/descriptor_io.h"
#include "package/package_digest.h"
#include "package/signed_bytes.h"

namespace {

// The generator digests with a worker for every CPU but the reading thread's, as the stub
// does.
unsigned generatorDigestWorkers() {
  // With eight usable CPUs this gives 7 workers, with one it gives 0.
  return usableCpus() - 1;
}

// The digest of the first `size` bytes of the file open as `packageFd`, then `header`,
// the block's first bytes. 0, or -1 after the message.
int digestWithHeader(int packageFd, off_t size, const std::string& packagePath,
                     const unsigned char (&header)[SIGNATURE_BLOCK_HEADER_SIZE], unsigned char (&root)[PACKAGE_DIGEST_SIZE]) {
  if (startDigestLibrary() != 0) {
    return -1;
  }
  // The header is not in the file yet, so it is supplied from memory as the tail: the digest
  // covers file bytes 0 to size - 1 and then the header, just as they will lie once the block is
  // appended.
  SignedBytesSource source;
  source.packageFd = packageFd;
  source.fileEnd = size;
  source.tailBytes = header;
  source.tailCount = sizeof header;
  source.packagePath = packagePath.c_str();
  source.digestWorkers = generatorDigestWorkers();
  return digestSignedBytes(source, root) == 0 ? 0 : -1;
}

// Writes `bytes` at `size`, where the digested bytes end. A failed sync is a lost write.
int appendBytes(int packageFd, off_t size, const std::string& packagePath, const unsigned char* bytes,
                std::size_t count) {
  // The sync is tried only after a complete write, so errno belongs to whichever of the two
  // failed.
  if (!writeFullyAt(packageFd, bytes, count, size) || fsync(packageFd) != 0) {
    printError("Cannot append the signature to '%s': %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

// The verdict on the package open as `package`, left in `result`. 0, or -1 after the
// message.
int checkSignature(FILE* package, const std::string& packagePath, const TrustedKeys& keys, SignedPackage& result) {
  if (readSignedPackage(package, packagePath.c_str(), keys, result) != 0) {
    return -1;
  }
  // Reading alone can already rule the signature out, and then the digest is spared. GOOD is
  // provisional here: it stands only if checkPackageSignature below confirms it against the
  // digest.
  if (result.verdict != SignatureVerdict::GOOD) {
    return 0;
  }
  const SignedTail tail = signedTailOf(result);
  SignedBytesSource source;
  source.packageFd = fileno(package);
  source.fileEnd = tail.fileEnd;
  source.tailBytes = tail.bytes;
  source.tailCount = tail.count;
  source.packagePath = packagePath.c_str();
  source.digestWorkers = generatorDigestWorkers();
  unsigned char root[PACKAGE_DIGEST_SIZE];
  if (startDigestLibrary() != 0 || digestSignedBytes(source, root) != 0) {
    return -1;
  }
  (void)checkPackageSignature(root, result, keys);  // the verdict is left in `result`
  return 0;
}

}  // namespace

int checkPackageFileSignature(const std::string& packagePath, const TrustedKeys& keys, SignedPackage& result) {
  ReadFile package(std::fopen(packagePath.c_str(), "rb"));
  if (!package) {
    printError("Cannot open '%s': %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  return checkSignature(package.get(), packagePath, keys, result);
}

int signPackageFile(int packageFd, const std::string& packagePath, const SecretKey& key) {
  struct stat status;
  if (fstat(packageFd, &status) != 0) {
    printError("Cannot read '%s' to sign it: %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  TrustedKey signer;
  publicKeyOf(key, signer.publicKey);
  // This first encoding serves for its header alone, since the signature depends on a digest that
  // covers the header.
  SignatureBlock block;
  block.formatVersion = SIGNATURE_FORMAT_VERSION;
  keyIdOf(signer.publicKey, block.keyId);
  unsigned char bytes[SIGNATURE_BLOCK_SIZE];
  encodeSignatureBlock(block, bytes);
  unsigned char header[SIGNATURE_BLOCK_HEADER_SIZE];
  std::memcpy(header, bytes, sizeof header);

  unsigned char root[PACKAGE_DIGEST_SIZE];
  if (digestWithHeader(packageFd, status.st_size, packagePath, header, root) != 0) {
    return -1;
  }
  unsigned char message[SIGNED_MESSAGE_SIZE];
  buildSignedMessage(root, message);
  if (signWithSecretKey(key, message, sizeof message, block.signature) != 0) {
    return -1;
  }
  // Encoded again now that the signature is known. The version and key id must stay as they were
  // above, or the header written would differ from the one digested.
  encodeSignatureBlock(block, bytes);
  // The size taken before digesting is also where the block goes, so the file must not grow
  // between fstat and this write.
  if (appendBytes(packageFd, status.st_size, packagePath, bytes, sizeof bytes) != 0) {
    return -1;
  }

  // A list of one: the package has to check under this very key. It points at `signer`, which must
  // outlive the check.
  const TrustedKeys keys = {&signer, 1};
  SignedPackage check;
  ReadFile package = readerOfDescriptor(packageFd);
  if (!package) {
    printError("Cannot read back '%s': %s\n", packagePath.c_str(), std::strerror(errno));
    return -1;
  }
  if (checkSignature(package.get(), packagePath, keys, check) != 0) {
    return -1;
  }
  // A return of 0 from checkSignature means only that a verdict was reached, so the verdict needs
  // its own test.
  if (check.verdict != SignatureVerdict::GOOD) {
    printSignatureRefusal(check, packagePath.c_str());
    printError("The package does not check as signed; it was not written\n");
    return -1;
  }
  return 0;
}
