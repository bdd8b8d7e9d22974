#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/read_file.h"

// Whole reads and writes at a position of an open file, for the files create makes: once
// made, each is reached through its descriptor only (see temp_files.h).

// Reads exactly `size` bytes at `offset`. false on a failed read (errno set) or when the
// file ends first (errno 0).
bool readFullyAt(int fd, void* bytes, std::size_t size, off_t offset);

// Writes all `size` bytes at `offset`. false with errno set (ENOSPC when the file system
// takes no more).
bool writeFullyAt(int fd, const void* bytes, std::size_t size, off_t offset);

// A stream for reading the file open as `fd`, on a duplicate of the descriptor that the
// stream owns: for readers that take a stream. Its position is shared with `fd`, so it is
// meant for readers that seek before they read. Empty, with errno set, when it cannot be
// made.
ReadFile readerOfDescriptor(int fd);

// "/proc/self/fd/N": a path that opens the very file `fd` holds, whatever names it has
// now, for readers that take only a path.
std::string descriptorPath(int fd);
