#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Searches backwards from `startPosition` (carving passes S - 32) for the version section
// and tests its layout version. `trailingBytes` is the caller's, set to 0 before the call.
// true: a version section with layout "2.0" was found; `trailingBytes` holds T, so E = S - T.
// false: one "-E- " message naming `packagePath` (or "2.0") has been written.
// The match nearest the end of the file decides. Reads in large blocks, not byte by byte.
bool findVersionSection(FILE* file, off_t startPosition, off_t& trailingBytes, const char* packagePath);

// What searchVersionSection found.
enum class VersionSearch {
  FOUND,    // a version section with layout "2.0"; `trailingBytes` holds T
  MISSING,  // none in the file, or the file is too short for one; nothing written
  FAILED,   // a seek or read failed, or the layout version differs; one message written
};

// The search of findVersionSection, leaving a file without version section to its
// caller's words: the generator's, which reads files that were never packages. With a
// null `packagePath` it writes nothing at all, FAILED included.
VersionSearch searchVersionSection(FILE* file, off_t startPosition, off_t& trailingBytes, const char* packagePath);

// Looks for an extra-tool section at `probePosition` (carving passes E - 328, only when
// positive). Sets `extraToolBytes` to 0, adds 288 per section read and appends each
// section's command text to `commands`.
// true: no section there, or every section found was read. false: one message written.
bool readExtraToolSections(FILE* file, off_t probePosition, off_t& extraToolBytes, std::vector<std::string>& commands,
                           const char* packagePath);

// Whether the 40 bytes at `position` are a version section with layout "2.0", read
// exactly there and with nothing written: a signed package's trailer must end where its
// signature block begins, so its version section is not searched for.
bool holdsVersionSectionAt(FILE* file, off_t position);
