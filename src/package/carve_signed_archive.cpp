#include "package/carve_signed_archive.h"

#include <vector>

#include "common/messages.h"
#include "common/read_file.h"
#include "package/carve_archive.h"
#include "package/package_digest.h"
#include "package/signed_bytes.h"
#include "package/signed_package.h"

namespace {

// A package whose signature was checked, open for the copy that follows: `source` reads
// through `package`, and the copy must digest to `checkedLeaves` again.
struct CheckedPackage {
  ReadFile package;
  SignedPackage signedPackage;
  SignedBytesSource source;
  std::vector<unsigned char> checkedLeaves;
};

// The package read through `imagePath` opened and its signature checked against `keys`,
// every byte digested: 0 with `checked` filled; SIGNATURE_REFUSED after its one line; -2
// to -5 as carveArchive.
int checkSignature(const std::string& imagePath, const std::string& packagePath, const TrustedKeys& keys,
                   const RunSettings& settings, CheckedPackage& checked) {
  checked.package.reset(std::fopen(imagePath.c_str(), "rb"));
  if (!checked.package) {
    printError("Failed to open file %s\n", packagePath.c_str());
    return -2;
  }
  FILE* package = checked.package.get();
  SignedPackage& signedPackage = checked.signedPackage;
  SignedBytesSource& source = checked.source;
  // What the stub interprets is read from its running image, whose bytes are its own
  // code as well: whoever could change them between this check and their use could
  // change the checking code itself.
  if (readSignedPackage(package, packagePath.c_str(), keys, signedPackage) != 0) {
    return -2;
  }
  if (signedPackage.verdict != SignatureVerdict::GOOD) {
    printSignatureRefusal(signedPackage, packagePath.c_str());
    return SIGNATURE_REFUSED;
  }
  if (startDigestLibrary() != 0) {
    return -2;
  }
  // The whole file is digested and its signature checked before the archive file is
  // made: a forged block is refused with nothing written. The trailer and the block's
  // header come from the copy they were parsed from.
  const SignedTail tail = signedTailOf(signedPackage);
  source.packageFd = fileno(package);
  source.fileEnd = tail.fileEnd;
  source.tailBytes = tail.bytes;
  source.tailCount = tail.count;
  source.archiveStart = signedPackage.layout.archiveStart;
  source.packagePath = packagePath.c_str();
  source.digestWorkers = settings.digestWorkers;
  unsigned char root[PACKAGE_DIGEST_SIZE];
  int result = digestSignedBytes(source, checked.checkedLeaves, root);
  if (result != 0) {
    return result;
  }
  if (checkPackageSignature(root, signedPackage, keys) != SignatureVerdict::GOOD) {
    printSignatureRefusal(signedPackage, packagePath.c_str());
    return SIGNATURE_REFUSED;
  }
  return 0;
}

}  // namespace

int checkSignedPackage(const std::string& imagePath, const std::string& packagePath, const TrustedKeys& keys,
                       const RunSettings& settings) {
  CheckedPackage checked;
  return checkSignature(imagePath, packagePath, keys, settings, checked);
}

namespace {

// carveSignedArchive with carving's results: 0, SIGNATURE_REFUSED, -2 to -5.
int carveSigned(const std::string& imagePath, const std::string& packagePath, const std::string& directory,
                PackageInfo& info, const TrustedKeys& keys, const RunSettings& settings) {
  CheckedPackage checked;
  int result = checkSignature(imagePath, packagePath, keys, settings, checked);
  if (result != 0) {
    return result;
  }
  SignedPackage& signedPackage = checked.signedPackage;
  SignedBytesSource& source = checked.source;
  info.commandTemplate = signedPackage.layout.commandTemplate;
  info.extraToolCommands = signedPackage.layout.extraToolCommands;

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
  result = copyCheckedArchive(source, checked.checkedLeaves);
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

}  // namespace

CarveOutcome carveSignedArchive(const std::string& imagePath, const std::string& packagePath,
                                const std::string& directory, PackageInfo& info, const TrustedKeys& keys,
                                const RunSettings& settings) {
  return carveOutcome(carveSigned(imagePath, packagePath, directory, info, keys, settings));
}
