#pragma once

#include <string>

#include "generator/key_files.h"
#include "package/signed_package.h"
#include "package/trusted_keys.h"

// Appends a signature block by `key` to the complete package open for reading and
// writing as `packageFd`, then checks the result as a stub trusting that key would; every
// step goes through the descriptor, so what is signed is what was written. `packagePath`
// names it in messages.
//  0: signed and checked. -1: one message written (the file may hold a partial block;
//  the caller discards it).
int signPackageFile(int packageFd, const std::string& packagePath, const SecretKey& key);

// What a stub trusting `keys` would make of the signature of `packagePath`, read in one
// pass. 0: `result.verdict` set (GOOD only when the signature matches). -1: the file
// cannot be read; one message written.
int checkPackageFileSignature(const std::string& packagePath, const TrustedKeys& keys, SignedPackage& result);
