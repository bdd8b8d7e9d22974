#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "extract/compression_method.h"
#include "generator/piece_indexes.h"

// A file as the file system knows it, whatever its name.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

struct Progress;

// What the archive built from a payload directory holds and how its times are recorded.
struct DirArchiveOptions {
  std::string payloadDir;
  std::string caBundle;         // empty: none added
  bool fixedTimeGiven = false;  // SOURCE_DATE_EPOCH was set
  std::time_t fixedTime = 0;
  Progress* progress = nullptr;   // counts the bytes packed; null: nobody watches
  unsigned threads = 0;           // compressing threads; 0: one per CPU
  CompressionChoice compression;  // deflate unless told otherwise
  PieceLayout pieces;             // which files go in independent pieces, and how long
  // Files the walk passes over, under any name: the package being written, an earlier
  // one it replaces, and the archive itself, when they lie inside the payload directory.
  std::vector<FileIdentity> leaveOut;
};

// Writes a ZIP archive of everything below `options.payloadDir` into the file open for
// reading and writing as `archiveFd` (replacing what it held; `archivePath` names it in
// messages and is never opened):
// entries sorted by name, directories as directory entries, Unix modes recorded,
// compressed as `options.compression` says (stored where that does not shrink them), zip64 where needed, and times from
// the files or the fixed time, so that the same inputs give the same bytes whatever the
// number of threads. Deflated files above `options.pieces.from` are written in pieces
// that decode on their own, with their index in the central record (entry_pieces.h).
// A symbolic link is stored as the file it points to.
//  0: the archive is complete.
// -1: refused (a link leading outside the payload or to a directory, a special file, a
//     name given twice, a name holding a backslash, a file holding a secret key) or
//     failed; one message written.
int writeDirectoryArchive(const DirArchiveOptions& options, int archiveFd, const std::string& archivePath);

// Reads SOURCE_DATE_EPOCH.
//  0: not set, or set to a number of seconds, stored in `options`.
// -1: set to something else; one message written.
int readSourceDateEpoch(DirArchiveOptions& options);
