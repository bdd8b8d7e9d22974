#pragma once

#include <minizip/ioapi.h>

#include <cstdint>

#include "common/file_arrival.h"

// One descriptor of the archive, and what of it has arrived while it is still copied
// (nullptr: all of it).
struct SharedArchive {
  int descriptor = -1;
  FileArrival* arrival = nullptr;
  // Where the archive lies in the descriptor's file: a package's archive is read in place.
  // Positions minizip sees are relative to `start`; `length` is cut to what the file holds.
  std::uint64_t start = 0;
  std::uint64_t length = UINT64_MAX;
};

// minizip file functions that read one descriptor of the archive with pread, each
// handle at a position and through a small buffer of its own: several handles on one
// descriptor read side by side from several threads, and none needs the archive's path,
// which may be relative to a directory the walk has left.
// Each read first waits for its bytes to arrive; one that cannot arrive fails as a read
// error would. A handle ends at the end of the archive's end record, its comment left
// out (end_record_view.h). `archive` must outlive every handle opened with the functions.
zlib_filefunc64_def sharedArchiveFunctions(const SharedArchive* archive);
