#pragma once

#include <string>

#include "generator/archive_entries.h"

// The entry's mode as ls shows it ("-rwxr-xr-x", "drwxr-xr-x", "-rwsr-xr-x"), for the
// mode the stub will give it: the recorded permission bits, exactly, for a file; a
// directory is made by the stub, so its type comes from its name.
std::string entryModeText(const ArchiveEntry& entry);

// True when the stub skips the entry for a name that would leave the extraction
// directory: the stub's own predicate, so the two cannot disagree.
bool isRefusedEntryName(const std::string& name);
