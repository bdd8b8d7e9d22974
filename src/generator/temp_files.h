#pragma once

#include <string>

// Files that create makes beside its target before the finished package is renamed into
// place. They are removed on every failure, and also when the run is interrupted by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT, so that no half-written file stays behind.

// Makes a new empty file from `pattern` (ending in "XXXXXX") and remembers it for removal.
// The path of the file, or an empty text after a message was written that names
// `target`, the file the user asked for, since that is what cannot be written, and the
// directory the temporary file was to go to.
std::string makeTempFile(const std::string& pattern, const std::string& target);

// Removes every remembered file that still exists and forgets it.
void removeTempFiles();

// Forgets `path` without removing it (it was renamed into place).
void keepTempFile(const std::string& path);
