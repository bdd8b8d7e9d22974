#pragma once

#include <minizip/ioapi.h>

// minizip file functions that read one descriptor of the archive with pread, each
// handle at a position and through a small buffer of its own: several handles on one
// descriptor read side by side from several threads, and none needs the archive's path,
// which may be relative to a directory the walk has left.
// `descriptor` must outlive every handle opened with the functions.
zlib_filefunc64_def sharedArchiveFunctions(const int* descriptor);
