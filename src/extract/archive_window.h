#pragma once

#include <minizip/unzip.h>
#include <sys/types.h>

#include <string>

// Opens, read-only, the ZIP archive that occupies `window.length` bytes of the file at
// `path` from byte `window.start` on (no more than the file holds), as if those bytes
// were a file of their own: the archive inside a package is read in place, without
// copying it out and without writing. minizip is shown the window up to the end of the
// archive's end record, so that it reads one behind a comment of any length
// (end_record_view.h). `window` must outlive the handle. A handle, or nullptr when
// minizip cannot read the window as a ZIP archive (no message: the caller names the file
// and the problem). Close the handle with unzClose.
struct ArchiveWindow {
  off_t start = 0;
  off_t length = 0;
};
unzFile openArchiveWindow(const std::string& path, const ArchiveWindow& window);

// openArchiveWindow over the whole file at `path`: the generator opens every ZIP archive
// it reads so, never with minizip's own unzOpen, which misses an end record behind a
// comment of 65,514 bytes or more.
unzFile openArchiveFile(const std::string& path);
