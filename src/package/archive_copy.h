#pragma once

#include <cstdint>
#include <cstdio>

// Bytes moved per read and write when the archive is copied out of the package. Memory
// stays this size whatever the archive's length; the size was picked by measuring the
// copy loop from 1 KiB to 4 MiB (bench/): 256 KiB was fastest. The small buffer serves
// when that much memory is not to be had.
constexpr std::size_t ARCHIVE_COPY_BUFFER_SIZE = 256 * 1024;
constexpr std::size_t ARCHIVE_COPY_FALLBACK_SIZE = 4 * 1024;

// Copies `length` bytes from the current position of `package` into `archive`; bytes
// read past `length` are not written.
//  0: all `length` bytes were written.
// -4: a write came up short; "-E- Failed to write on file <archivePath>, might be out of
//     space" has been written.
// -5: the package delivered fewer than `length` bytes (no message of its own).
// Closes neither file.
int copyArchiveBytes(FILE* package, FILE* archive, std::uint32_t length, const char* archivePath);
