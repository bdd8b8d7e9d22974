#pragma once

#include <cstdint>
#include <string>

// The comment of a ZIP archive: the bytes after its end record, as many as the record's
// comment length field counts. A package keeps its label there (create --label), where
// every ZIP tool looks for an archive's comment (unzip -z, zipinfo -z). It is taken from
// the end record the stub's own reader takes (end_record_view.h: the last signature within
// reach of the end), so that the comment shown and the directory read belong to one
// record.

// Where that end record lies in the archive, and what follows it.
struct ArchiveComment {
  std::uint64_t lengthFieldAt = 0;  // the record's comment length field, from the archive's start
  std::string text;                 // the comment, as far as the archive holds it
};

// Reads the comment of the archive that fills the `size` bytes of the open `fd` from byte
// `start` on. A comment length past the archive's end is cut at the end.
//  0: `comment` filled; `comment.text` is empty for an archive without a comment.
// -1: the archive's last bytes cannot be read, or hold no whole end record; no message.
int readArchiveComment(int fd, std::uint64_t start, std::uint64_t size, ArchiveComment& comment);
