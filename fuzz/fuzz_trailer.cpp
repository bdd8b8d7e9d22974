// Arbitrary bytes after a small stub image, carved into a scratch directory: the version
// search, the extra-tool probe, the command section, the archive length and the copy.
// Each run is checked against a plain re-reading of the same bytes, so a wrong offset or
// a wrapped length is a finding, not only a crash.
// The same bytes are carved again as a stub with a trusted key carves: as they are, where
// only a signature that checks with the library may let them through, and with a block
// signed by that key appended, where exactly a trailer that ends at the block does.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "launcher/run_policy.h"
#include "package/carve_archive.h"
#include "package/carve_signed_archive.h"
#include "package/layout.h"
#include "package/package_info.h"
#include "package/signature_block.h"
#include "setup/work_dir.h"
#include "support/tree_digest.h"

namespace {

// Stands in for the stub executable; it holds neither pattern, as the real image does not.
const std::string& stubImage() {
  static const std::string image = [] {
    std::string bytes = "\x7f" "ELF\x01\x01\x01";
    bytes.resize(512, '\0');
    for (std::size_t i = 7; i < bytes.size(); i += 3) bytes[i] = static_cast<char>(i * 37);
    return bytes;
  }();
  return image;
}

std::string restored(const char* reversed) {
  char field[PATTERN_FIELD_SIZE];
  restorePattern(reversed, field);
  return std::string(field);
}

// A field matches a pattern when it starts with the pattern's characters followed by NUL.
bool fieldMatches(const std::string& bytes, std::int64_t at, const std::string& pattern) {
  return bytes.compare(static_cast<std::size_t>(at), pattern.size(), pattern) == 0 &&
         bytes[static_cast<std::size_t>(at) + pattern.size()] == '\0';
}

std::string fieldText(const std::string& bytes, std::int64_t at, std::size_t size) {
  std::string field = bytes.substr(static_cast<std::size_t>(at), size);
  return field.substr(0, field.find('\0'));
}

struct Expected {
  int result = -2;
  std::string commandTemplate;
  std::string extraTool;
  bool hasExtraTool = false;
  std::int64_t archiveStart = 0, commandPosition = 0;
};

// What carving must make of `bytes`, worked out with 64-bit positions.
Expected expectedCarve(const std::string& bytes) {
  static const std::string versionPattern = restored(VERSION_PATTERN_REVERSED);
  static const std::string extraToolPattern = restored(EXTRA_TOOL_PATTERN_REVERSED);
  Expected expected;
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  std::int64_t match = 0;
  for (std::int64_t p = size - static_cast<std::int64_t>(PATTERN_FIELD_SIZE); p > 0; --p) {
    if (fieldMatches(bytes, p, versionPattern)) {
      match = p;
      break;
    }
  }
  if (match == 0) return expected;
  const std::int64_t versionField = match + static_cast<std::int64_t>(PATTERN_FIELD_SIZE);
  if (versionField + static_cast<std::int64_t>(LAYOUT_VERSION_FIELD_SIZE) > size) return expected;
  if (fieldText(bytes, versionField, LAYOUT_VERSION_FIELD_SIZE) != LAYOUT_VERSION) return expected;
  const std::int64_t end = match + static_cast<std::int64_t>(VERSION_SECTION_SIZE);
  std::int64_t extraBytes = 0;
  const std::int64_t probe = end - static_cast<std::int64_t>(EXTRA_TOOL_PROBE_DISTANCE);
  if (probe > 0 && fieldMatches(bytes, probe, extraToolPattern)) {
    expected.hasExtraTool = true;
    expected.extraTool = fieldText(bytes, probe + static_cast<std::int64_t>(PATTERN_FIELD_SIZE), COMMAND_FIELD_SIZE);
    extraBytes = static_cast<std::int64_t>(EXTRA_TOOL_SECTION_SIZE);
  }
  const std::int64_t command = end - extraBytes - static_cast<std::int64_t>(COMMAND_SECTION_DISTANCE);
  if (command < 0) return expected;
  expected.commandTemplate = fieldText(bytes, command, COMMAND_FIELD_SIZE);
  unsigned char lengthField[ARCHIVE_LENGTH_FIELD_SIZE];
  std::memcpy(lengthField, bytes.data() + command + COMMAND_FIELD_SIZE, sizeof lengthField);
  const std::int64_t start = command - static_cast<std::int64_t>(decodeArchiveLength(lengthField));
  if (start < 0) return expected;
  expected.result = 0;
  expected.archiveStart = start;
  expected.commandPosition = command;
  return expected;
}

std::string scratch;

// The one key the signed carving trusts, from a fixed seed.
struct FuzzKey {
  TrustedKey trusted;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
};
FuzzKey fuzzKey;

// `content` followed by a block the format defines, signed by the fuzz key, built here
// from the library alone.
std::string signedWithFuzzKey(const std::string& content) {
  unsigned char id[crypto_generichash_BYTES_MAX];
  (void)crypto_generichash(id, sizeof id, fuzzKey.trusted.publicKey, sizeof fuzzKey.trusted.publicKey, nullptr, 0);
  std::string header = std::string("KUVO_SIGNATURE\0\0", 16) + std::string("\0\0\0\1", 4) +
                       std::string(reinterpret_cast<const char*>(id), 8);
  const std::string covered = content + header;
  std::string message = std::string(SIGNATURE_CONTEXT, sizeof SIGNATURE_CONTEXT) + treeDigestOf(covered);
  unsigned char signature[crypto_sign_BYTES];
  (void)crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), fuzzKey.secret);
  return covered + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

// Whether the library accepts the last 64 bytes of `bytes` as the fuzz key's signature of
// the rest, the way the format says.
bool libraryAccepts(const std::string& bytes) {
  if (bytes.size() < crypto_sign_BYTES) return false;
  const std::size_t covered = bytes.size() - crypto_sign_BYTES;
  std::string message =
      std::string(SIGNATURE_CONTEXT, sizeof SIGNATURE_CONTEXT) + treeDigestOf(bytes.substr(0, covered));
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(bytes.data() + covered),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     fuzzKey.trusted.publicKey) == 0;
}

// Carves `bytes` as a stub trusting the fuzz key. `expected` is what the unsigned carving
// made of the content before the block; `signedHere`: the block is the fuzz key's own.
void checkSignedCarve(const std::string& bytes, const Expected& expected, bool signedHere) {
  const std::string packagePath = scratch + "/package";
  const std::string workDir = scratch + "/work";
  writeFuzzFile(packagePath, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  makeFuzzDir(workDir);
  PackageInfo info;
  const TrustedKeys keys = {&fuzzKey.trusted, 1};
  const bool carved =
      carveSignedArchive(packagePath, packagePath, workDir, info, keys, decideRunSettings()) == CarveOutcome::CARVED;
  if (carved && !libraryAccepts(bytes)) {
    fuzzFailure("carveSignedArchive let through a package the library does not accept as signed");
  }
  // Signed here, the package must pass exactly when its trailer ends where the block
  // begins: the unsigned carving read it with no trailing bytes.
  const std::int64_t versionEnd = expected.commandPosition + static_cast<std::int64_t>(COMMAND_SECTION_DISTANCE) +
                                  (expected.hasExtraTool ? static_cast<std::int64_t>(EXTRA_TOOL_SECTION_SIZE) : 0);
  const bool trailerAtBlock =
      expected.result == 0 && versionEnd == static_cast<std::int64_t>(bytes.size() - SIGNATURE_BLOCK_SIZE);
  if (signedHere && carved != trailerAtBlock) {
    fuzzFailure("carveSignedArchive carved: %d, for a package signed by its key (trailer at the block: %d)", carved,
                trailerAtBlock);
  }
  if (carved) {
    const std::size_t start = static_cast<std::size_t>(expected.archiveStart);
    const std::size_t length = static_cast<std::size_t>(expected.commandPosition - expected.archiveStart);
    if (readFuzzFile(info.archivePath) != bytes.substr(start, length)) {
      fuzzFailure("signed carving: archive.zip differs from the bytes %zu..%zu of the package", start, start + length);
    }
  }
  for (const std::string& name : fuzzDirNames(workDir)) {
    if (name != "archive.zip") fuzzFailure("signed carving wrote %s", name.c_str());
  }
  removeTree(workDir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = makeFuzzScratchDir("sfx-fuzz-trailer");
  unsigned char seed[crypto_sign_SEEDBYTES];
  for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 29 + 7);
  if (sodium_init() < 0 || crypto_sign_seed_keypair(fuzzKey.trusted.publicKey, fuzzKey.secret, seed) != 0) {
    fuzzFailure("the cryptography library does not start");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = stubImage() + std::string(reinterpret_cast<const char*>(data), size);
  const std::string packagePath = scratch + "/package";
  const std::string workDir = scratch + "/work";
  writeFuzzFile(packagePath, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  makeFuzzDir(workDir);

  PackageInfo info;
  const int result = carveArchive(packagePath, workDir, info);
  const Expected expected = expectedCarve(bytes);

  if (result != 0 && result != -2 && result != -3 && result != -4 && result != -5) {
    fuzzFailure("carveArchive gave %d, outside its contract", result);
  }
  if (result != expected.result) {
    fuzzFailure("carveArchive gave %d, expected %d", result, expected.result);
  }
  if (info.extraToolCommands.size() > MAX_EXTRA_TOOL_SECTIONS) {
    fuzzFailure("%zu extra-tool commands", info.extraToolCommands.size());
  }
  // The template once its section was read, and an extra-tool command once probed, stay
  // even when a later step fails; the archive path and file only come with success here.
  if (info.commandTemplate != expected.commandTemplate) {
    fuzzFailure("command template '%s', expected '%s'", info.commandTemplate.c_str(),
                expected.commandTemplate.c_str());
  }
  if (expected.hasExtraTool != !info.extraToolCommands.empty() ||
      (expected.hasExtraTool && info.extraToolCommands[0] != expected.extraTool)) {
    fuzzFailure("extra-tool command not read as stored");
  }
  if (result != 0 && (info.archiveWritten || !info.archivePath.empty() || !fuzzDirNames(workDir).empty())) {
    fuzzFailure("failure %d left archive path '%s' (written %d)", result, info.archivePath.c_str(),
                info.archiveWritten);
  }
  if (result == 0) {
    if (!info.archiveWritten || info.archivePath != workDir + "/archive.zip") {
      fuzzFailure("archive path '%s' (written %d)", info.archivePath.c_str(), info.archiveWritten);
    }
    const std::size_t start = static_cast<std::size_t>(expected.archiveStart);
    const std::size_t length = static_cast<std::size_t>(expected.commandPosition - expected.archiveStart);
    if (readFuzzFile(info.archivePath) != bytes.substr(start, length)) {
      fuzzFailure("archive.zip differs from the bytes %zu..%zu of the package", start, start + length);
    }
  }
  // Carving writes archive.zip and nothing else, and only into the directory it is given.
  for (const std::string& name : fuzzDirNames(scratch)) {
    if (name != "package" && name != "work") fuzzFailure("carving left %s in the scratch directory", name.c_str());
  }
  for (const std::string& name : fuzzDirNames(workDir)) {
    if (name != "archive.zip") fuzzFailure("carving wrote %s", name.c_str());
  }
  removeTree(workDir);
  struct stat left;
  if (lstat(workDir.c_str(), &left) == 0) fuzzFailure("removeTree left %s", workDir.c_str());

  checkSignedCarve(bytes, expected, false);
  checkSignedCarve(signedWithFuzzKey(bytes), expected, true);
  return 0;
}
