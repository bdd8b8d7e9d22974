// Arbitrary bytes after a small stub image, carved into a scratch directory: the version
// search, the extra-tool probe, the command section, the archive length and the copy.
// Each run is checked against a plain re-reading of the same bytes, so a wrong offset or
// a wrapped length is a finding, not only a crash.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extract/work_dir.h"
#include "fuzz_support.h"
#include "package/carve_archive.h"
#include "package/layout.h"
#include "package/package_info.h"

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = makeFuzzScratchDir("sfx-fuzz-trailer");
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
  return 0;
}
