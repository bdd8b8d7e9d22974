#pragma once

#include <string>

#include "generator/archive_entries.h"

// The entry's mode as ls shows it ("-rwxr-xr-x", "drwxr-xr-x"), for the mode the stub
// will give it: the recorded permission bits, exactly, for a file, without the
// set-user-ID, set-group-ID and sticky bits the stub drops; a directory is made by the
// stub, so its type comes from its name.
std::string entryModeText(const ArchiveEntry& entry);
