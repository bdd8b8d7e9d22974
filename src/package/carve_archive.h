#pragma once

#include <string>

#include "package/package_info.h"

// Reads the trailer of the package at `packagePath` and copies its archive into
// `directory` + "/archive.zip" (plain concatenation), filling `info`.
//  0: the archive file holds all L bytes.
// -2: opening, sizing or positioning the package failed, or its layout was refused.
// -3: the command section or the archive length field came up short.
// -4: the archive file could not be created, or a write came up short.
// -5: the package delivered fewer than L archive bytes (no message of its own).
// Writes its own message for every failure but -5. Both files are closed on return.
int carveArchive(const std::string& packagePath, const std::string& directory, PackageInfo& info);
