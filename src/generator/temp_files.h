#pragma once

#include <string>

// Files that create makes beside its target before the finished package is renamed into
// place. They are removed on every failure, and also when the run is interrupted by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT, so that no half-written file stays behind. A write
// past the file size limit fails (EFBIG) rather than ending the run by SIGXFSZ.

// Makes a new empty file from `pattern` (ending in "XXXXXX") and remembers it for removal.
// Its descriptor, open for reading and writing, is the only way to it from then on: in a
// directory others may write to, the name may stand for another file at any moment, so
// it is never opened again by name; the caller closes the descriptor.
// The descriptor, with `path` set; or -1 after a message was written that names
// `target`, the file the user asked for, since that is what cannot be written, and the
// directory the temporary file was to go to.
int makeTempFile(const std::string& pattern, const std::string& target, std::string& path);

// Removes every remembered file that still exists and forgets it.
void removeTempFiles();

// Forgets `path` without removing it (it was renamed into place).
void keepTempFile(const std::string& path);
