#pragma once

#include <string>

#include "common/run_settings.h"
#include "package/carve_archive.h"
#include "package/package_info.h"
#include "package/trusted_keys.h"

// carveArchive for a stub with trusted keys: the package must end in a signature block
// by one of `keys`, its trailer must end where the block begins, and the signature must
// match every byte before it. The signature is checked before the archive file is made:
// the whole file is digested (its chunks on as many as `settings` give of digest workers
// while the next ones are read), the trailer from the copy it was parsed from. Then the archive is read again,
// copied out and digested as it is written, and must give the same digest.
// CARVED: the archive file holds all L bytes, the bytes whose signature matched.
// REFUSED: one "-E- " line says why, and nothing else is written. The archive file was
//     not made, but for a file that read differently the second time (a server that
//     changed its answer): then `archiveWritten` tells, and the caller's clean-up
//     removes the file.
// FAILED: carveArchive's -2 to -5, with its messages.
CarveOutcome carveSignedArchive(const std::string& imagePath, const std::string& packagePath,
                                const std::string& directory, PackageInfo& info, const TrustedKeys& keys,
                                const RunSettings& settings);

// The signature check of carveSignedArchive alone, for a check that unpacks nothing: 0
// when the package is signed by one of `keys` and every byte before the signature is as
// signed; SIGNATURE_REFUSED after its one line; -2 to -5 after their messages. Nothing
// is written.
int checkSignedPackage(const std::string& imagePath, const std::string& packagePath, const TrustedKeys& keys,
                       const RunSettings& settings);
