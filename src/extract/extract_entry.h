#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/types.h>

#include "extract/archive_directory.h"
#include "extract/entry_data.h"
#include "extract/entry_check.h"
#include "extract/entry_log.h"
#include "extract/unpacked_mode.h"

// The steps of one extraction, over an archive that extractArchive opened. Entry names are
// byte strings used as paths relative to the extraction directory, which extractArchive
// holds open (EntryContext::extractionDir).

// Reads the record and the whole name of the entry the handle stands on. The name ends at
// its first NUL byte, since that is where every path call would end it: the check for
// unsafe names, the extraction and the generator's list and verify all see these bytes.
// Where the central record carries an Info-ZIP Unicode path extra field whose CRC-32 is
// that of the name in the header, its UTF-8 name is the name (unless it is empty or holds
// a NUL byte), as unzip and bsdtar read it; any other name stays the bytes it is, in
// whatever character set its writer used.
// UNZ_OK, or minizip's code; prints nothing.
int readEntryRecord(unzFile archive, unz_file_info64& info, std::string& name);

// How one entry's steps run. The walk runs under the caller's umask less its owner bits
// (what it makes, it can remove), so no step changes the umask while others may create.
struct EntryContext {
  int extractionDir = AT_FDCWD;      // what entry names are relative to: the extraction directory
  mode_t newFileMode = 0666;         // a new file's mode bits: 0666 less the caller's umask
  EntryScratch* scratch = nullptr;   // the direct data path's buffers; nullptr: minizip's stream only
  int archive = -1;                  // the archive's descriptor: the direct data path, Zstandard entries
  std::uint64_t archiveStart = 0;    // where the archive begins in it (a package's, read in place)
  FileArrival* arrival = nullptr;    // what of it has arrived while it is still copied
  bool newFilesOnly = false;         // an output file that exists already ends the entry untouched
  unsigned pieceThreads = 1;         // threads for an entry in independent pieces (entry_pieces.h)
  // The check mode (entry_check.h): every entry is read and judged as a real run would,
  // and nothing is made, written or printed. Its report gets each entry's log.
  EntryCheck* check = nullptr;
};

// The result of an entry run with `newFilesOnly` that found its file already there.
constexpr int ENTRY_FILE_EXISTS = 1;

// Extracts the entry the handle stands on, record `index` of `directory`, under its whole
// stored name, with its recorded date and the permission bits unpackedFileMode gives it
// (a link entry becomes a regular file holding the link's target). Its messages go to
// `log`, with names' control bytes escaped, and so do the file and directories it created.
// 0: the file is written intact, or the entry's directory exists, or its name was refused
//    (entryNameRefusal; one line names it).
// A failure of the entry's own data logs, after minizip's line, one that names the entry
// and says what is wrong ("error in entry NAME: ..."); the file of an entry whose data does
// not match its CRC-32 or its recorded size is removed again. In every case `log.problem`
// says in plain words what a real run makes of the entry otherwise than recorded.
// In the check mode (`context.check`), the same steps run on the entry's record and data,
// but its file and directories are judged against the tree the entries before it would
// have made (checkEntryPath) instead of being made; the results are those of a real run.
// ENTRY_FILE_EXISTS: see `newFilesOnly`; nothing logged or changed.
// UNZ_ERRNO: the output file or a directory entry's directory cannot be created, or the file
//    cannot be written; UNZ_INTERNALERROR: no memory; UNZ_BADZIPFILE: the entry is encrypted,
//    of a method other than stored, deflated and Zstandard, its data is not where the structure check
//    placed it ("error -103 with zipfile in unzOpenCurrentFilePassword\n" for these three),
//    or its data is shorter than recorded; else minizip's code, or zlib's negative code from
//    inflating. Each failure logs its own message.
// Whichever way the data goes, the result, the lines and what stays on disk are those of
// minizip's own stream.
int extractCurrentEntry(unzFile archive, const ArchiveDirectory& directory, std::uint64_t index,
                        const EntryContext& context, EntryLog& log);

// Creates the missing directories along `path` (cut at each '/'), relative to the
// directory `dir`, mode ENTRY_DIR_MODE under the walk's umask, logging each it made. 1: the
// walk finished; 0: the path was empty, or a component could not be created ("couldn't
// create directory %s\n" logged).
int makeEntryDirPath(int dir, const std::string& path, EntryLog& log);

// mkdirat(dir, path, ENTRY_DIR_MODE) under the walk's umask: 0, or -1 with errno set.
int makeEntryDir(int dir, const std::string& path);

// Sets the access and modification times of the open `file` to `date`, read as local time.
void applyEntryTime(int file, const tm_unz& date);
