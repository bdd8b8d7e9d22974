#include "package/trailer_search.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/heap_buffer.h"
#include "common/messages.h"
#include "package/layout.h"

namespace {

// Probe starts examined per read. The search costs about one sequential read of the
// file: a file without version section (a bare stub, a cut download) is scanned whole,
// and a seek plus a 32-byte read per byte would take minutes on a large one. 256 KiB
// measured best (bench/). The small block is the first one read, and serves when the
// large one's memory is not to be had.
constexpr std::size_t SEARCH_BLOCK_PROBES = 256 * 1024;
constexpr std::size_t FALLBACK_BLOCK_PROBES = 4 * 1024;
// Each block also holds the 31 bytes that complete the pattern field of its last probe.
constexpr std::size_t BLOCK_OVERLAP = PATTERN_FIELD_SIZE - 1;

// A pattern field matches when it starts with the pattern and the next byte is NUL, which
// is what comparing the field plus a terminator with the pattern as texts comes to.
bool fieldMatches(const char* field, const char* pattern, std::size_t patternLength) {
  return std::memcmp(field, pattern, patternLength) == 0 && field[patternLength] == '\0';
}

// The highest offset in [0, count) at which a version pattern field starts, or -1.
// `bytes` holds count + 31 bytes, so every candidate has its whole field. memrchr finds
// the candidates for the pattern's first character many bytes at a time; walking the
// block byte by byte, or a skip table whose every step waits on the byte before, costs
// more than reading the file.
long lastMatchIn(const char* bytes, std::size_t count, const char (&pattern)[PATTERN_FIELD_SIZE]) {
  std::size_t end = count;
  while (end > 0) {
    const void* hit = memrchr(bytes, pattern[0], end);
    if (hit == nullptr) {
      return -1;
    }
    std::size_t offset = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
    if (fieldMatches(bytes + offset, pattern, VERSION_PATTERN_LENGTH)) {
      return static_cast<long>(offset);
    }
    end = offset;
  }
  return -1;
}

bool readLayoutVersion(FILE* file, off_t fieldPosition, const char* packagePath) {
  char field[LAYOUT_VERSION_FIELD_SIZE + 1] = {};
  if (fseeko(file, fieldPosition, SEEK_SET) != 0 ||
      std::fread(field, 1, LAYOUT_VERSION_FIELD_SIZE, file) != LAYOUT_VERSION_FIELD_SIZE) {
    if (packagePath != nullptr) {
      printError("Failed to read current version: '%s'\n", packagePath);
    }
    return false;
  }
  if (std::strcmp(field, LAYOUT_VERSION) != 0 && packagePath != nullptr) {
    // fixed wording (common/messages.h)
    printError(
        "Extractor layout version : '%s' differs than expected '%s', make sure generator and sfx_stub "
        "versions are matched\n",
        field, LAYOUT_VERSION);
  }
  return std::strcmp(field, LAYOUT_VERSION) == 0;
}

}  // namespace

bool findVersionSection(FILE* file, off_t startPosition, off_t& trailingBytes, const char* packagePath) {
  if (startPosition < 0) {
    printError("Failed to seek version Pattern offset, file : '%s'\n", packagePath);
    return false;
  }
  VersionSearch result = searchVersionSection(file, startPosition, trailingBytes, packagePath);
  if (result == VersionSearch::MISSING) {
    // fixed wording (common/messages.h)
    printError(
        "Failed to find version pattern, kuv_fwsfx_gen is older than expected : '%s', make sure to have the "
        "latest ZOR\n",
        LAYOUT_VERSION);
  }
  return result == VersionSearch::FOUND;
}

VersionSearch searchVersionSection(FILE* file, off_t startPosition, off_t& trailingBytes, const char* packagePath) {
  char pattern[PATTERN_FIELD_SIZE];
  restorePattern(VERSION_PATTERN_REVERSED, pattern);

  // Probe starts run from startPosition down to 1; position 0 is never a candidate. The
  // results are those of probing one position at a time: a negative start fails its
  // seek, a field that would run past the end fails its read at the first probe, and
  // the match nearest the end decides.
  if (startPosition < 0) {
    return VersionSearch::MISSING;
  }
  if (fseeko(file, startPosition, SEEK_SET) != 0) {
    if (packagePath != nullptr) {
      printError("Failed to seek version Pattern offset, file : '%s'\n", packagePath);
    }
    return VersionSearch::FAILED;
  }
  // A package's version section lies within the last few hundred bytes, so the first
  // block is the small one: reading 256 KiB of the stub for it would be most of the
  // start-up's reading. Only a file whose end holds no match gets the large blocks.
  char smallBlock[FALLBACK_BLOCK_PROBES + BLOCK_OVERLAP];
  HeapBuffer heapBlock;
  char* block = smallBlock;
  off_t blockProbes = static_cast<off_t>(FALLBACK_BLOCK_PROBES);
  bool grown = false;

  off_t high = startPosition;  // highest probe start not yet examined
  while (high >= 1) {
    off_t low = high > blockProbes ? high - blockProbes + 1 : 1;
    std::size_t probes = static_cast<std::size_t>(high - low + 1);
    std::size_t wanted = probes + BLOCK_OVERLAP;
    if (fseeko(file, low, SEEK_SET) != 0) {
      if (packagePath != nullptr) {
        printError("Failed to seek version Pattern offset, file : '%s'\n", packagePath);
      }
      return VersionSearch::FAILED;
    }
    if (std::fread(block, 1, wanted, file) != wanted) {
      if (packagePath != nullptr) {
        printError("Failed to read version pattern : '%s'\n", packagePath);
      }
      return VersionSearch::FAILED;
    }
    long offset = lastMatchIn(block, probes, pattern);
    if (offset >= 0) {
      off_t match = low + offset;
      if (!readLayoutVersion(file, match + static_cast<off_t>(PATTERN_FIELD_SIZE), packagePath)) {
        return VersionSearch::FAILED;
      }
      trailingBytes += (startPosition - match) - static_cast<off_t>(LAYOUT_VERSION_FIELD_SIZE);
      return VersionSearch::FOUND;
    }
    high = low - 1;
    if (!grown) {
      grown = true;  // without the memory the small block goes on serving
      heapBlock.reset(static_cast<char*>(std::malloc(SEARCH_BLOCK_PROBES + BLOCK_OVERLAP)));
      if (heapBlock) {
        block = heapBlock.get();
        blockProbes = static_cast<off_t>(SEARCH_BLOCK_PROBES);
      }
    }
  }
  return VersionSearch::MISSING;
}

bool readExtraToolSections(FILE* file, off_t probePosition, off_t& extraToolBytes, std::vector<std::string>& commands,
                           const char* packagePath) {
  extraToolBytes = 0;
  char pattern[PATTERN_FIELD_SIZE];
  restorePattern(EXTRA_TOOL_PATTERN_REVERSED, pattern);
  if (probePosition <= 0) {
    return true;
  }
  for (std::size_t section = 0; section < MAX_EXTRA_TOOL_SECTIONS; ++section) {
    if (fseeko(file, probePosition, SEEK_SET) != 0) {
      printError("Failed to seek extra tool Pattern offset, file : '%s'\n", packagePath);
      return false;
    }
    char field[PATTERN_FIELD_SIZE];
    if (std::fread(field, 1, sizeof field, file) != sizeof field) {
      printError("Failed to read extra tool Pattern : '%s'\n", packagePath);
      return false;
    }
    if (!fieldMatches(field, pattern, EXTRA_TOOL_PATTERN_LENGTH)) {
      return true;
    }
    char command[COMMAND_FIELD_SIZE];
    if (std::fread(command, 1, sizeof command, file) != sizeof command) {
      printError("Failed to read extra tool cmd : '%s'\n", packagePath);
      return false;
    }
    extraToolBytes += static_cast<off_t>(EXTRA_TOOL_SECTION_SIZE);
    commands.emplace_back(command, strnlen(command, sizeof command));
    probePosition -= static_cast<off_t>(EXTRA_TOOL_SECTION_SIZE);
    if (probePosition <= 0) {
      break;
    }
  }
  return true;
}

bool holdsVersionSectionAt(FILE* file, off_t position) {
  char section[VERSION_SECTION_SIZE + 1] = {};
  if (position < 0 || fseeko(file, position, SEEK_SET) != 0 ||
      std::fread(section, 1, VERSION_SECTION_SIZE, file) != VERSION_SECTION_SIZE) {
    return false;
  }
  char pattern[PATTERN_FIELD_SIZE];
  restorePattern(VERSION_PATTERN_REVERSED, pattern);
  // The layout version field read as text: its terminator is the NUL added after it.
  return fieldMatches(section, pattern, VERSION_PATTERN_LENGTH) &&
         std::strcmp(section + PATTERN_FIELD_SIZE, LAYOUT_VERSION) == 0;
}
