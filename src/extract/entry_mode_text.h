#pragma once

#include <string>

#include "extract/archive_entries.h"

// The mode of what the stub makes for the entry, as ls shows it ("-rwxr-xr-x",
// "drwxr-xr-x"), before the caller's umask. A file's bits are those entryFileMode gives:
// the recorded permission bits of a regular file, exactly, without the set-user-ID,
// set-group-ID and sticky bits the stub drops; a link, which the stub writes as a
// regular file, and an entry without a Unix mode show 0644. A directory is made by the
// stub, so its type comes from its name; it shows its recorded permission bits, or the
// stub's own directory mode when it records none.
std::string entryModeText(const ArchiveEntry& entry);
