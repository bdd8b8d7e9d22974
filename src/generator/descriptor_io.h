#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/read_file.h"
#include "common/whole_io.h"

// The files create makes are reached through their descriptors only once made (see
// temp_files.h): whole reads and writes at a position (common/whole_io.h), and these.

// A stream for reading the file open as `fd`, on a duplicate of the descriptor that the
// stream owns: for readers that take a stream. Its position is shared with `fd`, so it is
// meant for readers that seek before they read. Empty, with errno set, when it cannot be
// made.
ReadFile readerOfDescriptor(int fd);

// "/proc/self/fd/N": a path that opens the very file `fd` holds, whatever names it has
// now, for readers that take only a path.
std::string descriptorPath(int fd);
