#pragma once

#include <string>

#include "common/run_settings.h"

// --sfx-check: the package looked over without running it. On a stub with trusted keys
// its signature first; then the archive in place, by the walk's check mode
// (extract/entry_check.h), which reads every entry and checks its CRC-32 and every rule a
// real run meets. Nothing is run, made or written.

// The signature check of a stub with trusted keys: 0 when the package is as signed, else
// non-zero after its own message. The default stub has none.
using PackageSignatureCheck = int (*)(const std::string& imagePath, const std::string& packagePath,
                                      const RunSettings& settings);

// Checks the package read through `imagePath` (named `packagePath` in messages).
// 0: a real run would extract every entry as recorded; one line "intact" on standard
//    output.
// STUB_FAILURE: the first fault found, named on one "-E- " line on standard error (after
//    the reader's own message when the trailer cannot be read): the signature, the
//    trailer, the archive's structure, or the first entry a real run would skip, write
//    otherwise than recorded, or fail on. The generator's verify gives the same verdict.
int checkOwnPackage(const std::string& imagePath, const std::string& packagePath, PackageSignatureCheck checkSignature,
                    const RunSettings& settings);
