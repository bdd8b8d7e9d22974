#pragma once

#include <minizip/unzip.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// One entry of an archive's central directory, as minizip reports it.
struct ArchiveEntry {
  std::string name;
  std::uint32_t externalAttributes = 0;
  std::uint16_t versionMadeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
  tm_unz date = {};
};

// The mode word the stub applies to an extracted file: the upper half of the external
// attributes, whatever system wrote the entry (0 when none was recorded).
std::uint32_t entryModeWord(const ArchiveEntry& entry);

// True when `entry` records a Unix mode (recordsUnixMode): one made on FAT or NTFS does not.
bool entryRecordsUnixMode(const ArchiveEntry& entry);

// The permission bits of the file the stub writes for `entry`, before the caller's umask
// (unpackedFileMode): the recorded ones of a regular file, 0644 for a link or an entry
// that records no Unix mode.
mode_t entryFileMode(const ArchiveEntry& entry);

// True when `entry` records a symbolic link (and a name that is no directory's): the stub
// writes it as a regular file holding the link's target.
bool isLinkEntry(const ArchiveEntry& entry);

// True when the stub makes a directory for the entry (recordsDirectory): its name is empty
// or ends in '/', or it records no data and a directory's mode or DOS attribute. (A name
// ending in a backslash is refused by its name.)
bool isDirectoryEntry(const ArchiveEntry& entry);

// Reads the record and the whole name (however long) of the entry `archive` stands on,
// with the stub's own reading: the name ends at its first NUL byte, as it does for the
// stub. UNZ_OK, or minizip's error code (no message).
int readCurrentEntry(unzFile archive, ArchiveEntry& entry);

// Why the stub cannot unpack `entry` although its name is fine: it is encrypted, or
// compressed with a method other than stored, deflated and Zstandard (named by name and number).
// Empty when the stub can open it.
std::string entryRefusal(const ArchiveEntry& entry);
// The same for an entry known by whether it is encrypted and by its method.
std::string dataRefusal(bool encrypted, std::uint16_t method);

// Walks `count` entries of the central directory of `archive` from its first entry.
//  0: `entries` holds them in central-directory order.
// -1: minizip reported an error; one line naming `label` has been written, and `entries`
//     holds those read before it.
int readArchiveEntries(unzFile archive, const std::string& label, std::uint64_t count,
                       std::vector<ArchiveEntry>& entries);

// Reads the entries of the ZIP file at `path` (a whole file), after the stub's check of
// the archive's structure.
//  0: `entries` filled. -1: not readable as a ZIP archive, or not intact; one line written.
int readZipFileEntries(const std::string& path, const std::string& label, std::vector<ArchiveEntry>& entries);

// True when the `size` bytes of `file` from `start` end in an end-of-central-directory
// record whose comment reaches exactly to the last byte: a ZIP archive's own end.
bool endsWithEndOfCentralDirectory(FILE* file, off_t start, off_t size);
