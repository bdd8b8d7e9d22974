#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The modes of what the stub unpacks, decided from an entry's record alone: the stub
// applies them, and the generator's list and checks show and judge the very same.

// What a written file gets of a regular file's recorded mode word: the permission bits
// alone, never the file type. Set-user-ID and set-group-ID are dropped: kept, they would
// hand whoever made the archive a program that runs as the user who unpacked it (root,
// often), left behind by --sfx-extract-only in a directory others may enter. The sticky
// bit means nothing on a file and goes with them, as unzip drops all three unless asked
// to keep them.
constexpr std::uint32_t ENTRY_MODE_MASK = 0777;

// The mode the stub makes every directory with, under the walk's umask, whatever its
// entry records: a directory's recorded mode is never applied.
constexpr mode_t ENTRY_DIR_MODE = 0775;

// The mode, before the caller's umask, of the file written for an entry that records no
// mode the stub can apply. Never writable by group or others: on FAT and NTFS nothing
// was recorded to say so, and a link's bits (0777 on Linux) say nothing about a file.
constexpr mode_t UNRECORDED_FILE_MODE = 0644;

// True when the record holds a Unix mode word: the host that made it (the upper byte of
// `versionMadeBy`) is Unix or macOS, and the upper half of `externalAttributes` is not 0.
// Archivers on FAT and NTFS record none.
bool recordsUnixMode(unsigned versionMadeBy, std::uint32_t externalAttributes);

// True when the record's Unix mode is a symbolic link's, as `zip -y` stores one: its
// data is the link's target. The stub makes no links.
bool recordsSymbolicLink(unsigned versionMadeBy, std::uint32_t externalAttributes);

// The DOS directory attribute, in the low byte of the external attributes: archivers on
// FAT and NTFS mark a directory by it, often with no '/' after its name.
constexpr std::uint32_t DOS_DIRECTORY_ATTRIBUTE = 0x10;

// True when the stub makes a directory for the entry named `name`: its name is empty or
// ends in '/', or it records no data and either a Unix mode of a directory or, recording
// no Unix mode, the DOS directory attribute (as bsdtar reads such entries). With data it
// is a file, whatever its attributes say.
bool recordsDirectory(const std::string& name, unsigned versionMadeBy, std::uint32_t externalAttributes,
                      std::uint64_t size);

// The permission bits of the file the stub writes for an entry that is no directory:
// - for a regular file (or a mode word without a type), its recorded bits masked with
//   ENTRY_MODE_MASK, exactly, whatever the umask;
// - UNRECORDED_FILE_MODE less the umask otherwise: when the record holds no Unix mode, or
//   the mode of something the stub does not make (a link, a FIFO, a device), for which
//   it writes a regular file holding the entry's data.
// `newFileMode` is the walk's mode for new files, 0666 less the caller's umask; the
// generator passes 0666 for the mode before any umask.
mode_t unpackedFileMode(unsigned versionMadeBy, std::uint32_t externalAttributes, mode_t newFileMode);
