/*
 * Judges a package's signature structure from the end of its file, short of verifying the
 * signature itself. readSignedPackage loads the file's tail once, decodes the block in its last 92
 * bytes and parses the trailer before it from that same copy. Where no block is found,
 * judgeWithoutBlock goes back to the file to tell an unsigned package from one whose block was
 * damaged. After GOOD, signedTailOf gives the caller the ranges to digest; for the other verdicts,
 * printSignatureRefusal words the message.
 */
#include "package/signed_package.h"

#include <cstring>

#include "common/messages.h"
#include "common/read_file.h"
#include "package/layout.h"
#include "package/trailer_search.h"

namespace {

constexpr off_t BLOCK_SIZE = static_cast<off_t>(SIGNATURE_BLOCK_SIZE);

// A match only says which key to try: the identifier is 8 bytes of a hash, and the signature has
// yet to be verified. With no keys the answer is false.
bool trustedKeyBears(const TrustedKeys& keys, const unsigned char (&keyId)[KEY_ID_SIZE]) {
  for (std::size_t i = 0; i < keys.count; ++i) {
    unsigned char id[KEY_ID_SIZE];
    keyIdOf(keys.keys[i].publicKey, id);
    if (std::memcmp(id, keyId, KEY_ID_SIZE) == 0) {
      return true;
    }
  }
  return false;
}

// Returns 0 because a changed package is a verdict, not a read failure. `reason` is kept as a
// pointer, so it must outlive `result`; the callers pass literals.
int changed(SignedPackage& result, const char* reason) {
  result.verdict = SignatureVerdict::CHANGED;
  result.changeReason = reason;
  return 0;
}

// No block at the end: an unsigned package, or a signed one whose block was cut or has
// bytes after it. Told apart by what follows the trailer that the plain search finds.
int judgeWithoutBlock(FILE* package, off_t fileSize, SignedPackage& result) {
  result.verdict = SignatureVerdict::UNSIGNED;
  // The search adds to this value, so it has to start at 0.
  off_t trailingBytes = 0;
  const off_t searchStart = fileSize - static_cast<off_t>(PATTERN_FIELD_SIZE);
  // Whatever else is wrong with a file that ends in no block, it gets the one line that
  // says it is unsigned: nothing of it is read as a package.
  if (searchStart < 0 || searchVersionSection(package, searchStart, trailingBytes, nullptr) != VersionSearch::FOUND ||
      trailingBytes == 0) {
    return 0;
  }
  unsigned char start[SIGNATURE_MAGIC_FIELD_SIZE];
  // A block cut to 5 bytes is compared over those 5; with 50 left, the first 16 are enough.
  const std::size_t count = trailingBytes < static_cast<off_t>(sizeof start) ? static_cast<std::size_t>(trailingBytes)
                                                                              : sizeof start;
  if (fseeko(package, fileSize - trailingBytes, SEEK_SET) == 0 && std::fread(start, 1, count, package) == count &&
      startsLikeSignatureBlock(start, count)) {
    return changed(result, "its signature block is cut short or followed by other bytes");
  }
  return 0;
}

}  // namespace

int readSignedPackage(FILE* package, const char* packagePath, const TrustedKeys& keys, SignedPackage& result) {
  if (fseeko(package, 0, SEEK_END) != 0) {
    // fixed wording (common/messages.h)
    printError("Failed to seek file end, file :'%s'\n", packagePath);
    return -1;
  }
  const off_t fileSize = ftello(package);
  if (fileSize == -1) {
    printError("Failed to get file size, file : '%s'\n", packagePath);
    return -1;
  }
  FileTail& tail = result.tail;
  if (!readFileTail(package, fileSize, tail)) {
    printError("Failed to read file '%s' for its signature check\n", packagePath);
    return -1;
  }
  unsigned char bytes[SIGNATURE_BLOCK_SIZE];
  // This has to come before the copy below, which would otherwise start ahead of the tail's first
  // byte.
  if (fileSize < BLOCK_SIZE) {
    return judgeWithoutBlock(package, fileSize, result);
  }
  std::memcpy(bytes, tail.bytes + tail.size - SIGNATURE_BLOCK_SIZE, sizeof bytes);
  if (!decodeSignatureBlock(bytes, result.block)) {
    return judgeWithoutBlock(package, fileSize, result);
  }
  // Tested before the trailer is looked at, so with an unknown format `contentEnd` and `layout`
  // keep their defaults.
  if (result.block.formatVersion != SIGNATURE_FORMAT_VERSION) {
    result.verdict = SignatureVerdict::UNKNOWN_FORMAT;
    return 0;
  }
  result.contentEnd = fileSize - BLOCK_SIZE;
  // Declared before the stream that uses it, so that it is destroyed after it.
  FileTailCursor cursor;
  ReadFile copy(openFileTailStream(tail, cursor));
  if (!copy) {
    printError("Failed to read file '%s' for its signature check\n", packagePath);
    return -1;
  }
  // The smallest trailer and an archive's end record, at least, lie before the block.
  if (result.contentEnd < static_cast<off_t>(COMMAND_SECTION_DISTANCE) ||
      !holdsVersionSectionAt(copy.get(), result.contentEnd - static_cast<off_t>(VERSION_SECTION_SIZE))) {
    return changed(result, "its trailer does not end where its signature block begins");
  }
  PackageLayout& layout = result.layout;
  // readTrailerSections works from these three fields, so they are set before the call.
  layout.fileSize = fileSize;
  layout.trailingBytes = BLOCK_SIZE;
  layout.versionEnd = result.contentEnd;
  const int read = readTrailerSections(copy.get(), packagePath, layout);
  if (read == ARCHIVE_BEFORE_FILE_START) {
    return changed(result, "its archive length reaches before the start of the file");
  }
  if (read != 0) {
    return -1;
  }
  // GOOD is provisional here: the caller still has to digest the signed bytes and verify the
  // signature.
  result.verdict = trustedKeyBears(keys, result.block.keyId) ? SignatureVerdict::GOOD : SignatureVerdict::UNTRUSTED_KEY;
  return 0;
}

// Needs a package read as GOOD, since `layout` is not filled otherwise. The result points into the
// bytes of `package.tail`, which must stay alive while it is used.
SignedTail signedTailOf(const SignedPackage& package) {
  SignedTail signedTail;
  const FileTail& tail = package.tail;
  signedTail.fileEnd = package.layout.commandPosition;
  signedTail.bytes = tail.bytes + (signedTail.fileEnd - tail.start);
  // The block's header is signed too, its signature field is not: with the block at 999908 the
  // signed bytes end at 999936, and a trailer starting at 999000 gives a count of 936.
  const off_t signedEnd = package.contentEnd + static_cast<off_t>(SIGNATURE_BLOCK_HEADER_SIZE);
  signedTail.count = static_cast<std::size_t>(signedEnd - signedTail.fileEnd);
  return signedTail;
}

// A caller that sets CHANGED itself after the digest must set `changeReason` as well, or the line
// ends without a reason.
void printSignatureRefusal(const SignedPackage& result, const char* packagePath) {
  switch (result.verdict) {
    case SignatureVerdict::GOOD:
      break;
    case SignatureVerdict::UNSIGNED:
      printError("Package '%s' is not signed: it ends in no signature block\n", packagePath);
      break;
    case SignatureVerdict::UNTRUSTED_KEY:
      printError("Package '%s' is signed by key %s, which is not a trusted key\n", packagePath,
                 keyIdText(result.block.keyId).c_str());
      break;
    case SignatureVerdict::CHANGED:
      printError("Package '%s' was changed after it was signed: %s\n", packagePath, result.changeReason);
      break;
    case SignatureVerdict::UNKNOWN_FORMAT:
      printError("Package '%s' carries a signature block of format %u, which this version cannot check\n",
                 packagePath, static_cast<unsigned>(result.block.formatVersion));
      break;
  }
}
