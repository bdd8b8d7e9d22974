#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "package/signature_block.h"

// Where the signed bytes of a package come from when they are digested: the bytes up to
// `fileEnd` from the package file, then `tailCount` bytes held in memory (the trailer and
// the block's header as they were parsed, or the header a signer is about to append).
// With an archive file, the bytes from `archiveStart` up to `fileEnd` are written to it
// as they are read: what is digested is what was written.
struct SignedBytesSource {
  int packageFd = -1;
  off_t fileEnd = 0;
  const unsigned char* tailBytes = nullptr;
  std::size_t tailCount = 0;
  int archiveFd = -1;  // -1: nothing is written
  off_t archiveStart = 0;
  const char* packagePath = "";
  const char* archivePath = "";
  unsigned digestWorkers = 0;  // the most workers beside the reading thread (RunSettings)
};

// The digest of the source's bytes, on as many threads as digestWorkerCount gives for
// the source's digestWorkers.
//  0: `root` written, and the archive file (if any) holds its bytes.
// -2: reading the package failed, or came up short where no archive file is written;
//     "-E- Failed to read file '<packagePath>' for its signature check" written.
// -4: a write to the archive file failed; "-E- Failed to write on file <archivePath>,
//     might be out of space" written.
// -5: the package delivered fewer bytes than its trailer says while an archive file was
//     written (no message: the copy came up short), or a termination signal arrived (the
//     caller sees it pending).
int digestSignedBytes(const SignedBytesSource& source, unsigned char (&root)[PACKAGE_DIGEST_SIZE]);

// The same, keeping the leaf digests (digestChunkLeaves) for copyCheckedArchive.
int digestSignedBytes(const SignedBytesSource& source, std::vector<unsigned char>& leaves,
                      unsigned char (&root)[PACKAGE_DIGEST_SIZE]);

// copyCheckedArchive's result when a chunk read differently from when it was checked.
constexpr int ARCHIVE_CHANGED_SINCE_CHECK = 1;

// The copy of a package whose digest was checked: reads the chunks that hold the archive
// again, from the one where it starts, writes the archive's bytes to `source.archiveFd`
// and digests those chunks as they are written. Each leaf is compared with the one in
// `checkedLeaves` (digestSignedBytes on the same source): whatever the file did between
// the two reads, the archive file holds the bytes that were checked, or the copy fails.
//  0: every leaf the same.
//  ARCHIVE_CHANGED_SINCE_CHECK: one differs; no message.
// -2, -4, -5: as digestSignedBytes.
int copyCheckedArchive(const SignedBytesSource& source, const std::vector<unsigned char>& checkedLeaves);
