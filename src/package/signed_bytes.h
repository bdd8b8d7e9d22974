#pragma once

#include <sys/types.h>

#include <cstddef>

#include "package/signature_block.h"

// Where the signed bytes of a package come from when they are digested: the bytes up to
// `fileEnd` from the package file, then `tailCount` bytes held in memory (the trailer and
// the block's header as they were parsed, or the header a signer is about to append).
// With an archive file, the bytes from `archiveStart` up to `fileEnd` are written to it
// as they are read: the archive is read once, and what is digested is what was written.
struct SignedBytesSource {
  int packageFd = -1;
  off_t fileEnd = 0;
  const unsigned char* tailBytes = nullptr;
  std::size_t tailCount = 0;
  int archiveFd = -1;  // -1: nothing is written
  off_t archiveStart = 0;
  const char* packagePath = "";
  const char* archivePath = "";
};

// The digest of the source's bytes, on as many threads as digestWorkerCount gives.
//  0: `root` written, and the archive file (if any) holds its bytes.
// -2: reading the package failed or came up short before the archive; "-E- Failed to read
//     file '<packagePath>' for its signature check" written.
// -4: a write to the archive file failed; "-E- Failed to write on file <archivePath>,
//     might be out of space" written.
// -5: the package delivered fewer archive bytes than its trailer says (no message), or a
//     termination signal arrived (the caller sees it pending).
int digestSignedBytes(const SignedBytesSource& source, unsigned char (&root)[PACKAGE_DIGEST_SIZE]);
