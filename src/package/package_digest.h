#pragma once

#include <sodium.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "package/signed_package.h"
#include "package/trusted_keys.h"

// The BLAKE2b-512 digest of a package's bytes, fed in file order: from the first byte up
// to the signature field, the signature block's own first 28 bytes included.
struct PackageDigest {
  crypto_generichash_state state;
};

// -1 when the library cannot start (one message written), else 0.
int startPackageDigest(PackageDigest& digest);
void addToPackageDigest(PackageDigest& digest, const void* bytes, std::size_t count);

// Reads the bytes [from, to) of `file` into the digest.
// 0: all read. -1: a seek or read failed; "-E- Failed to read ... '<packagePath>'" written.
int addFileRangeToDigest(FILE* file, off_t from, off_t to, PackageDigest& digest, const char* packagePath);

// Ends the digest of a package whose bytes up to `package.contentEnd` have been added:
// adds the block's header and writes the 64-byte digest.
void finishPackageDigest(PackageDigest& digest, const SignedPackage& package,
                         unsigned char (&result)[PACKAGE_DIGEST_SIZE]);

// Finishes the digest and checks the block's signature against each trusted key that
// bears its identifier. GOOD when one of them made it, CHANGED otherwise (with
// `package.changeReason` set); `package.verdict` is set to the same.
SignatureVerdict checkPackageSignature(PackageDigest& digest, SignedPackage& package, const TrustedKeys& keys);
