#pragma once

#include <minizip/unzip.h>

#include <string>
#include <vector>

#include "extract/archive_directory.h"
#include "extract/archive_entries.h"
#include "extract/archive_window.h"

// Looking into the archive of a package in place, without unpacking or writing it: the
// generator's list and verify and the stub's --sfx-list read it through these, so that
// what they show and what a run would do cannot drift apart.

// Where the stub departs from what `entry` records, known from its record alone: the note
// a list puts after the name, and the problem a test of the entries reports. Both empty
// when the stub unpacks it as recorded, as far as its data allows.
struct EntryDeparture {
  std::string listNote;
  std::string testProblem;
};
EntryDeparture entryDeparture(const ArchiveEntry& entry);

// The structure check a run makes before it unpacks (archive_directory.h), on the archive
// in `window` of the file at `path`, and that minizip, open on the same window as
// `archive`, walks the directory that was checked. Nothing is printed.
//  0: intact; `directory` filled.
// -1: not intact; `reason` fits after "the archive is not intact: ".
// ARCHIVE_NOT_CHECKED: `reason` fits after "the archive cannot be checked: ".
int checkListedArchive(const std::string& path, const ArchiveWindow& window, unzFile archive,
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
