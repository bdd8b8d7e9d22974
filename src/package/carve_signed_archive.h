#pragma once

#include <string>

#include "package/package_info.h"
#include "package/trusted_keys.h"

// Carving's result for a package whose signature was refused: unsigned, signed by a key
// not among the trusted ones, changed after signing, or of an unknown block format.
constexpr int SIGNATURE_REFUSED = -8;

// carveArchive for a stub with trusted keys: the package must end in a signature block
// by one of `keys`, its trailer must end where the block begins, and the signature must
// match every byte before it. The file is read once: the stub image into the digest, the
// archive into the digest as it is copied out (the chunks digested on several threads
// while the next ones are copied), the trailer from the copy it was parsed from.
//  0: the archive file holds all L bytes and the signature matches.
// SIGNATURE_REFUSED: one "-E- " line says why, and nothing else is written. The archive
//     file may have been written (`archiveWritten` tells); the caller's clean-up removes it.
// -2 to -5: as carveArchive, with its messages.
int carveSignedArchive(const std::string& imagePath, const std::string& packagePath, const std::string& directory,
                       PackageInfo& info, const TrustedKeys& keys);
