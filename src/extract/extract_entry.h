#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

#include "extract/archive_directory.h"

// The steps of one extraction, over an archive that extractArchive opened. Entry names are
// byte strings used as paths relative to the current directory, the extraction directory.

// What a written file gets of its entry's recorded mode word: the permission bits with
// set-user-ID, set-group-ID and sticky; never the file type.
constexpr unsigned long ENTRY_MODE_MASK = 0xfff;

// Reads the record and the whole name of the entry the handle stands on. The name ends at
// its first NUL byte, since that is where every path call would end it: the check for
// unsafe names, the extraction and the generator's list and verify all see these bytes.
// UNZ_OK, or minizip's code; prints nothing.
int readEntryRecord(unzFile archive, unz_file_info64& info, std::string& name);

// Walks the entries that `directory`, the structure check of the archive, found, from the
// one the handle stands on.
// 0: every entry is intact on disk or was refused for its name. Otherwise the code of the
// first entry or step that failed (a minizip or zlib code, or UNZ_ERRNO), after its message.
int extractAllEntries(unzFile archive, const ArchiveDirectory& directory);

// Extracts the entry the handle stands on, record `index` of `directory`, under its whole
// stored name, with its recorded date and permission bits. Names in messages are printed
// with their control bytes escaped.
// 0: the file is written intact, or the entry's directory exists, or it was refused for an
//    unsafe name (one line on standard output names it).
// UNZ_ERRNO: the output file or a directory entry's directory cannot be created, or the file
//    cannot be written; UNZ_INTERNALERROR: no memory; UNZ_BADZIPFILE: the entry is encrypted,
//    of a method other than stored and deflated, its data is not where the structure check
//    placed it ("error -103 with zipfile in unzOpenCurrentFilePassword\n" for these three),
//    or its data is shorter than recorded; else minizip's code, or zlib's negative code from
//    inflating. Each failure prints its own message on standard output.
int extractCurrentEntry(unzFile archive, const ArchiveDirectory& directory, std::uint64_t index);

// Creates the missing directories along `path` ('/' and '\\' both separate), mode 0775
// under the umask but for its owner bits. 1: the walk finished; 0: the path was empty,
// or a component could not be created ("couldn't create directory %s\n");
// UNZ_INTERNALERROR: no memory for the copy.
int makeEntryDirPath(const std::string& path);

// mkdir(path, 0775), the umask's owner bits left out so that the run can still remove
// what it unpacked: 0, or -1 with errno set.
int makeEntryDir(const std::string& path);

// Sets the access and modification times of the open `file` to `date`, read as local time.
void applyEntryTime(int file, const tm_unz& date);
