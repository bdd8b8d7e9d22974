#include "package/carve_signed_archive.h"

#include <vector>

#include "common/messages.h"
#include "common/read_file.h"
#include "package/carve_archive.h"
#include "package/package_digest.h"
#include "package/signed_bytes.h"
#include "package/signed_package.h"

int carveSignedArchive(const std::string& imagePath, const std::string& packagePath, const std::string& directory,
                       PackageInfo& info, const TrustedKeys& keys, const RunSettings& settings) {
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
  if (startDigestLibrary() != 0) {
    return -2;
  }

  // The whole file is digested and its signature checked before the archive file is
  // made: a forged block is refused with nothing written. The trailer and the block's
  // header come from the copy they were parsed from.
  const SignedTail tail = signedTailOf(signedPackage);
  SignedBytesSource source;
  source.packageFd = fileno(package.get());
  source.fileEnd = tail.fileEnd;
  source.tailBytes = tail.bytes;
  source.tailCount = tail.count;
  source.archiveStart = layout.archiveStart;
  source.packagePath = packagePath.c_str();
  source.digestWorkers = settings.digestWorkers;
  std::vector<unsigned char> checkedLeaves;
  unsigned char root[PACKAGE_DIGEST_SIZE];
  int result = digestSignedBytes(source, checkedLeaves, root);
  if (result != 0) {
    return result;
  }
  if (checkPackageSignature(root, signedPackage, keys) != SignatureVerdict::GOOD) {
    printSignatureRefusal(signedPackage, packagePath.c_str());
    return SIGNATURE_REFUSED;
  }

  info.archivePath = archiveFilePath(directory);
  FILE* archive = createArchiveFile(info.archivePath);
  if (archive == nullptr) {
    return -4;
  }
  info.archiveWritten = true;
  // The archive is read a second time to be copied, and what is written is digested
  // again: a file that changed between the two reads (one a file server or another host
  // serves, which no lock here holds still) fails the copy instead of passing unchecked.
  source.archiveFd = fileno(archive);
  source.archivePath = info.archivePath.c_str();
  result = copyCheckedArchive(source, checkedLeaves);
  // Nothing is buffered in the stream: the bytes went to its descriptor. A close can
  // still report a write the file system deferred.
  if (std::fclose(archive) != 0 && result == 0) {
    printError("Failed to write on file %s, might be out of space\n", info.archivePath.c_str());
    result = -4;
  }
  if (result == ARCHIVE_CHANGED_SINCE_CHECK) {
    signedPackage.verdict = SignatureVerdict::CHANGED;
    signedPackage.changeReason = "its archive changed between the signature check and the copy";
    printSignatureRefusal(signedPackage, packagePath.c_str());
    return SIGNATURE_REFUSED;
  }
  return result;
}
