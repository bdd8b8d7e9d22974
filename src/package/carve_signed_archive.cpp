#include "package/carve_signed_archive.h"

#include <cstdint>
#include <cstdlib>

#include "common/heap_buffer.h"
#include "common/messages.h"
#include "common/read_file.h"
#include "common/termination.h"
#include "package/archive_copy.h"
#include "package/carve_archive.h"
#include "package/package_digest.h"
#include "package/signed_package.h"

namespace {

// copyArchiveBytes, with every byte copied also added to the digest: the archive is read
// from the package once. Results as copyArchiveBytes.
int copyAndDigestArchive(FILE* package, FILE* archive, std::uint32_t length, const char* archivePath,
                         PackageDigest& digest) {
  const std::size_t wanted = length < ARCHIVE_COPY_BUFFER_SIZE ? length : ARCHIVE_COPY_BUFFER_SIZE;
  HeapBuffer heapBuffer;
  if (wanted > ARCHIVE_COPY_FALLBACK_SIZE) {
    heapBuffer.reset(static_cast<char*>(std::malloc(wanted)));
  }
  char fallbackBuffer[ARCHIVE_COPY_FALLBACK_SIZE];
  char* buffer = heapBuffer ? heapBuffer.get() : fallbackBuffer;
  const std::size_t bufferSize = heapBuffer ? wanted : ARCHIVE_COPY_FALLBACK_SIZE;
  std::uint64_t copied = 0;
  while (copied < length) {
    if (pendingTerminationSignal() != 0) {
      break;
    }
    const std::uint64_t left = length - copied;
    const std::size_t count =
        std::fread(buffer, 1, left < bufferSize ? static_cast<std::size_t>(left) : bufferSize, package);
    if (count == 0) {
      break;
    }
    addToPackageDigest(digest, buffer, count);
    if (std::fwrite(buffer, 1, count, archive) != count) {
      printError("Failed to write on file %s, might be out of space\n", archivePath);
      return -4;
    }
    copied += count;
  }
  return copied == length ? 0 : -5;
}

}  // namespace

int carveSignedArchive(const std::string& imagePath, const std::string& packagePath, const std::string& directory,
                       PackageInfo& info, const TrustedKeys& keys) {
  ReadFile package(std::fopen(imagePath.c_str(), "rb"));
  if (!package) {
    printError("Failed to open file %s\n", packagePath.c_str());
    return -2;
  }
  // What the stub interprets is read from its running image, whose bytes are its own
  // code as well: whoever could change them between this check and their use could
  // change the checking code itself.
  SignedPackage signedPackage;
  if (readSignedPackage(package.get(), packagePath.c_str(), keys, signedPackage) != 0) {
    return -2;
  }
  if (signedPackage.verdict != SignatureVerdict::GOOD) {
    printSignatureRefusal(signedPackage, packagePath.c_str());
    return SIGNATURE_REFUSED;
  }
  const PackageLayout& layout = signedPackage.layout;
  info.commandTemplate = layout.commandTemplate;
  info.extraToolCommands = layout.extraToolCommands;

  PackageDigest digest;
  if (startPackageDigest(digest) != 0 ||
      addFileRangeToDigest(package.get(), 0, layout.archiveStart, digest, packagePath.c_str()) != 0) {
    return -2;
  }
  info.archivePath = archiveFilePath(directory);
  FILE* archive = createArchiveFile(info.archivePath);
  if (archive == nullptr) {
    return -4;
  }
  info.archiveWritten = true;
  // The stub image's digest left the file just where the archive starts.
  int result = copyAndDigestArchive(package.get(), archive, layout.archiveLength, info.archivePath.c_str(), digest);
  if (std::fclose(archive) != 0 && result == 0) {
    printError("Failed to write on file %s, might be out of space\n", info.archivePath.c_str());
    result = -4;
  }
  if (result != 0) {
    return result;
  }
  if (addFileRangeToDigest(package.get(), layout.commandPosition, signedPackage.contentEnd, digest,
                           packagePath.c_str()) != 0) {
    return -2;
  }
  if (checkPackageSignature(digest, signedPackage, keys) != SignatureVerdict::GOOD) {
    printSignatureRefusal(signedPackage, packagePath.c_str());
    return SIGNATURE_REFUSED;
  }
  return 0;
}
