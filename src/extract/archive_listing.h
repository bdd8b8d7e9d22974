#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/archive_directory.h"
#include "extract/archive_entries.h"

// Looking into the archive of a package in place, without unpacking or writing it: the
// generator's list and the stub's --sfx-list read it through these, so that the two
// cannot drift apart.

// Where the stub departs from what `entry` records, known from its record alone: the note
// a list puts after the name. Empty when the stub unpacks it as recorded, as far as its
// data allows. (verify and --sfx-check find the rest by the walk's check mode.)
std::string entryDeparture(const ArchiveEntry& entry);

// The structure check a run makes before it unpacks (archive_directory.h), on the archive
// of `length` bytes at `start` in the open `file`, and that minizip, open on the same
// bytes as `archive`, walks the directory that was checked. Nothing is printed.
//  0: intact; `directory` filled.
// -1: not intact; `reason` fits after "the archive is not intact: ".
// ARCHIVE_NOT_CHECKED: `reason` fits after "the archive cannot be checked: ".
int checkListedArchive(int file, std::uint64_t start, std::uint64_t length, unzFile archive,
                       ArchiveDirectory& directory, std::string& reason);

// The entries a list shows, from the first: those the check counted in an intact
// archive, else as many as minizip counts, so that one can see what a damaged archive
// holds. `label` names the archive in messages.
//  0: all of them in `entries`.
// -1: minizip failed on one; one line written, and `entries` holds those before it.
int readListedEntries(unzFile archive, const std::string& label, const ArchiveDirectory& directory, bool intact,
                      std::vector<ArchiveEntry>& entries);

// Writes the list to standard output: a heading, one line per entry (mode as the stub
// makes it, size, compressed size, method, date, name with its controls escaped, and the
// note of entryDeparture when the archive is `intact`), then "N entries".
void printEntryList(const std::vector<ArchiveEntry>& entries, bool intact);

// Writes one "Name:   value" line as info shows the facts of a package: the name and its
// colon padded to one column, the value with its controls escaped.
void printPackageFact(const std::string& name, const std::string& value);
