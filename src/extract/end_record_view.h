#pragma once

#include <cstdint>

#include "common/file_arrival.h"
#include "extract/zip_format.h"

// minizip looks for an archive's end record only 0xffff bytes back from the end of what
// it reads: 22 bytes short of a record with a comment of the longest length the format
// allows, so on its own it cannot open an archive whose comment is 65,514 bytes or longer,
// which other readers take. Every minizip handle the stub and the generator open on an
// archive is therefore shown the archive only up to the end of its end record, and the
// structure check (archive_directory.h) reads the same bytes: minizip finds the record at
// the very end whatever the comment, and both look for the zip64 locator before it alike.
// Nothing reads the comment.

// The length to show minizip of an archive of `size` bytes whose last `tailSize` bytes,
// min(size, END_RECORD_REACH), are `tail`: the end of the end record whose signature
// begins last in the tail, or `size` when no signature begins there or its record is cut
// short by the end (minizip then fails on the archive as it would on the whole).
std::uint64_t endRecordViewLength(const unsigned char* tail, std::uint64_t tailSize, std::uint64_t size);

// endRecordViewLength for the archive that fills the `size` bytes of the open `fd` from
// byte `start` on, its bytes waited for through `arrival` (nullptr: all there). `size`
// when its last bytes cannot be read: minizip's own reads then fail as they would.
std::uint64_t endRecordViewLength(int fd, FileArrival* arrival, std::uint64_t start, std::uint64_t size);
