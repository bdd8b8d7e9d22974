#pragma once

#include <string>

#include "package/package_info.h"

// One "-I- " line after a failure that users meet often, telling them what to do; each
// prints nothing when its fault is not the cause.

// After a main command ended with 126: when `extractionDir` lies on a file system
// mounted noexec, names its mount point and suggests --sfx-extract-dir.
void printNoexecHint(const std::string& extractionDir);

// After carving or extraction failed: when the file system of `workDir` is full now and
// the space free there before the run (free now plus what the run wrote) is less than
// the package needs (the archive copy and the unpacked files, as its archive records
// their sizes), names the directory and the size needed and suggests --sfx-extract-dir.
// `packagePath` is the package, read again for the sizes.
void printSpaceHint(const std::string& packagePath, const std::string& workDir, const PackageInfo& info,
                    const std::string& extractionDir);
