#pragma once

#include <string>
#include <vector>

#include "extract/archive_entries.h"

// Refuses an archive given with --zip that holds a secret key file under any name: an
// entry whose bytes start with a secret key file's header line. Whoever unpacks the
// package could sign with it. Only the first bytes of each entry are unpacked, and only
// of entries the stub can unpack (the others are refused on their own); one that cannot
// be read is left to the checks that read it whole. `archivePath` leads to the archive
// whose central directory gave `entries`, in order; `label` names it in the message.
// true: none. false: one message naming the entry written.
bool checkNoSecretKeyEntries(const std::string& archivePath, const std::string& label,
                             const std::vector<ArchiveEntry>& entries);
