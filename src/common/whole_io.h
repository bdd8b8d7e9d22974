#pragma once

#include <sys/types.h>

#include <cstddef>

// Whole reads and writes of open files: again after an interrupted or short call.

// Writes all `count` bytes to `out` at its position; false when the file takes fewer (a
// full disk, for one), with errno set.
bool writeWhole(int out, const void* bytes, std::size_t count);

// Reads exactly `size` bytes at `offset`. false on a failed read (errno set) or when the
// file ends first (errno 0).
bool readFullyAt(int fd, void* bytes, std::size_t size, off_t offset);

// Writes all `size` bytes at `offset`. false with errno set (ENOSPC when the file system
// takes no more).
bool writeFullyAt(int fd, const void* bytes, std::size_t size, off_t offset);
