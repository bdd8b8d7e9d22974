#pragma once

#include <sys/types.h>

#include <cstdio>

#include "package/file_tail.h"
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
  off_t contentEnd = 0;  // where the block begins, and so where the trailer must end
  PackageLayout layout;  // read from `tail`, when the structure is sound
  FileTail tail;         // the file's last bytes as read once: the block and the trailer
};

// The signed bytes of a package read as GOOD: [0, `fileEnd`) are to be read from the
// file (the stub image and the archive), the rest, from the trailer to the signature
// field, are `count` bytes of the tail it was parsed from.
struct SignedTail {
  off_t fileEnd = 0;
  const unsigned char* bytes = nullptr;
  std::size_t count = 0;
};
SignedTail signedTailOf(const SignedPackage& package);

// Reads a package the way a stub with trusted keys must: the signature block at the very
// end of the file, the version section ending exactly where the block begins, and the
// sections below it. Every byte interpreted lies within what the signature covers, so
// bytes placed after the block (a second trailer, a second block) are refused rather than
// searched past. The end of the file is read once, and the block and the trailer are
// parsed from that copy (`result.tail`), which is what the digest must then take them
// from. Leaves the digest and its check to the caller.
//  0: `result.verdict` set; GOOD leaves `result.layout` filled.
// -1: reading the file failed; one message written.
int readSignedPackage(FILE* package, const char* packagePath, const TrustedKeys& keys, SignedPackage& result);

// The one "-E- " line for a verdict other than GOOD, naming `packagePath`.
void printSignatureRefusal(const SignedPackage& result, const char* packagePath);
