/*
 * Works out a package's layout from its end backwards. readPackageLayout sizes the file and finds
 * the version section, which fixes `versionEnd`; readTrailerSections measures everything below
 * from that offset and leaves the file at the archive's start. The steps share one PackageLayout
 * and depend on their order, since each position is computed from the one before.
 */
#include "package/package_layout.h"

#include <cstring>

#include "common/messages.h"
#include "package/layout.h"
#include "package/trailer_search.h"

int readPackageLayout(FILE* package, const char* packagePath, PackageLayout& layout, MissingVersion missing) {
  if (fseeko(package, 0, SEEK_END) != 0) {
    // fixed wording (common/messages.h)
    printError("Failed to seek file end, file :'%s'\n", packagePath);
    return -2;
  }
  layout.fileSize = ftello(package);
  if (layout.fileSize == -1) {
    printError("Failed to get file size, file : '%s'\n", packagePath);
    return -2;
  }

  layout.trailingBytes = 0;
  // The last place a whole pattern field fits: 68 in a 100-byte file, negative in one shorter than
  // 32 bytes.
  const off_t searchStart = layout.fileSize - static_cast<off_t>(PATTERN_FIELD_SIZE);
  if (missing == MissingVersion::CALLER_REPORTS) {
    VersionSearch found = searchVersionSection(package, searchStart, layout.trailingBytes, packagePath);
    if (found != VersionSearch::FOUND) {
      // Keeps a file without the section apart from a search that failed, so the caller words only
      // the former.
      return found == VersionSearch::MISSING ? NO_VERSION_SECTION : -2;
    }
  } else if (!findVersionSection(package, searchStart, layout.trailingBytes, packagePath)) {
    // Told apart only now, without a word, so that the search keeps its one message.
    off_t ignored = 0;
    layout.endsTooSoon =
        searchStart < 0 || searchVersionSection(package, searchStart, ignored, nullptr) == VersionSearch::MISSING;
    return -2;
  }
  // In a file of 10092 bytes with 92 trailing ones, the version section ends at 10000.
  layout.versionEnd = layout.fileSize - layout.trailingBytes;

  int result = readTrailerSections(package, packagePath, layout);
  // A negative position means the trailer asks for more bytes than the file has. In a fresh layout
  // both start at 0, so a failure before they are computed does not count as a file cut short.
  layout.endsTooSoon = result != 0 && (layout.commandPosition < 0 || layout.archiveStart < 0);
  if (result == ARCHIVE_BEFORE_FILE_START) {
    printError("Failed to seek start offset, file '%s'\n", packagePath);
    return -2;
  }
  return result;
}

int readTrailerSections(FILE* package, const char* packagePath, PackageLayout& layout) {
  layout.extraToolBytes = 0;
  const off_t probePosition = layout.versionEnd - static_cast<off_t>(EXTRA_TOOL_PROBE_DISTANCE);
  // When there is no room for an extra-tool section the probe is skipped, and `extraToolBytes`
  // stays at the 0 set above.
  if (probePosition > 0 &&
      !readExtraToolSections(package, probePosition, layout.extraToolBytes, layout.extraToolCommands, packagePath)) {
    return -2;
  }

  // With `versionEnd` at 10000 this is 9700, or 9412 when a 288-byte extra-tool section lies
  // between.
  layout.commandPosition = layout.versionEnd - layout.extraToolBytes - static_cast<off_t>(COMMAND_SECTION_DISTANCE);
  if (layout.commandPosition < 0 || fseeko(package, layout.commandPosition, SEEK_SET) != 0) {
    printError("Failed to seek Exec cmd offset, file : '%s'\n", packagePath);
    return -2;
  }
  char command[COMMAND_FIELD_SIZE];
  if (std::fread(command, 1, sizeof command, package) != sizeof command) {
    printError("Failed to read command section, file : '%s'\n", packagePath);
    return -3;
  }
  // A command that fills all 256 bytes has no NUL, so the length is bounded by the field.
  layout.commandTemplate.assign(command, strnlen(command, sizeof command));

  unsigned char lengthField[ARCHIVE_LENGTH_FIELD_SIZE];
  // No seek is needed: the length field directly follows the command section just read.
  if (std::fread(lengthField, 1, sizeof lengthField, package) != sizeof lengthField) {
    printError("Failed to read offset, file : '%s'\n", packagePath);
    return -3;
  }
  layout.archiveLength = decodeArchiveLength(lengthField);

  // A length larger than C would put the archive before the start of the file.
  layout.archiveStart = layout.commandPosition - static_cast<off_t>(layout.archiveLength);
  // Zero is accepted: the archive may start at the file's first byte. The subtraction is signed,
  // so too large a length shows as a negative start.
  if (layout.archiveStart < 0) {
    return ARCHIVE_BEFORE_FILE_START;
  }
  if (fseeko(package, layout.archiveStart, SEEK_SET) != 0) {
    printError("Failed to seek start offset, file '%s'\n", packagePath);
    return -2;
  }
  return 0;
}
