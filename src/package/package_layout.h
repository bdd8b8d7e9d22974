#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Where the trailer's parts lie in one package file, as the stub reads them. Carving and
// the generator's info, list and verify all take their positions from readPackageLayout,
// so the stub and the generator cannot disagree. All positions are 64-bit byte offsets.
struct PackageLayout {
  off_t fileSize = 0;          // S
  off_t trailingBytes = 0;     // T = S - E
  off_t versionEnd = 0;        // E
  off_t extraToolBytes = 0;    // X: 0 or 288
  off_t commandPosition = 0;   // C = E - X - 300
  std::uint32_t archiveLength = 0;  // L
  off_t archiveStart = 0;      // A = C - L
  std::string commandTemplate;
  std::vector<std::string> extraToolCommands;  // the text of each extra-tool section read
  // After a failure: the file ends before a whole package, as a download cut short does
  // (no version section in it, or shorter than its trailer says).
  bool endsTooSoon = false;
};

// Who words a file that holds no version section: the stub's own message, or the
// caller, which then receives NO_VERSION_SECTION with nothing written.
enum class MissingVersion { STUB_MESSAGE, CALLER_REPORTS };
constexpr int NO_VERSION_SECTION = -6;

// Reads steps 1 to 8 of the reading order from the open package and checks that the
// archive start A is not negative (step 9), leaving the file positioned at A.
//  0: `layout` filled.
// -2: sizing or positioning failed, or the layout was refused.
// -3: the command section or the archive length field came up short.
// NO_VERSION_SECTION: only with MissingVersion::CALLER_REPORTS; nothing written.
// Writes the carving messages itself; `layout.extraToolCommands` and
// `layout.commandTemplate` are set once read, whatever follows.
int readPackageLayout(FILE* package, const char* packagePath, PackageLayout& layout,
                      MissingVersion missing = MissingVersion::STUB_MESSAGE);

// An archive length larger than C: the archive would start before the file does.
constexpr int ARCHIVE_BEFORE_FILE_START = -7;

// Steps 4 to 9 of readPackageLayout, below the version section that ends at
// `layout.versionEnd`: the extra-tool probe, the command section, the archive length and
// the archive start, leaving the file positioned at A.
//  0, -2 and -3 as readPackageLayout, with its messages, but
// ARCHIVE_BEFORE_FILE_START, with nothing written, for a length larger than C.
int readTrailerSections(FILE* package, const char* packagePath, PackageLayout& layout);
