#pragma once

#include <sys/types.h>

#include <cstdio>

#include "package/package_layout.h"
#include "package/signature_block.h"
#include "package/trusted_keys.h"

// What a reader with trusted keys makes of a package, before and after its digest.
enum class SignatureVerdict {
  GOOD,            // before the digest: the structure is sound and a trusted key bears the
                   // block's identifier; after it: the signature matches
  UNSIGNED,        // no signature block at the end of the file
  UNTRUSTED_KEY,   // a sound block, by a key none of the trusted ones bears the identifier of
  CHANGED,         // the bytes differ from what was signed (`changeReason` says how it shows)
  UNKNOWN_FORMAT,  // a block of a format version this reader does not know
};

struct SignedPackage {
  SignatureVerdict verdict = SignatureVerdict::UNSIGNED;
  const char* changeReason = "";
  SignatureBlock block;
  unsigned char blockHeader[SIGNATURE_BLOCK_HEADER_SIZE] = {};  // as read: the digest ends with it
  off_t contentEnd = 0;  // where the block begins, and so where the trailer must end
  PackageLayout layout;  // read from the signed bytes, when the structure is sound
};

// Reads a package the way a stub with trusted keys must: the signature block at the very
// end of the file, the version section ending exactly where the block begins, and the
// sections below it. Every byte interpreted lies within what the signature covers, so
// bytes placed after the block (a second trailer, a second block) are refused rather than
// searched past. Leaves the digest and its check to the caller.
//  0: `result.verdict` set; GOOD leaves `result.layout` filled and the file at A.
// -1: reading the file failed; one message written.
int readSignedPackage(FILE* package, const char* packagePath, const TrustedKeys& keys, SignedPackage& result);

// The one "-E- " line for a verdict other than GOOD, naming `packagePath`.
void printSignatureRefusal(const SignedPackage& result, const char* packagePath);
