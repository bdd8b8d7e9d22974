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

// After a directory or file of the run could not be made in `dir`: when nothing can be
// created there now (its file system is read-only or has no free inodes, or this user
// may not write to it), names the directory and the system's reason and suggests
// --sfx-extract-dir.
void printUnwritableHint(const std::string& dir);

// After carving failed: when the package's file ends before a whole package
// (info.cutShort), names its size and says how to get a whole one.
void printCutShortHint(const std::string& packagePath, const PackageInfo& info);

// After the unpacking failed: when the archive file carving wrote is damaged
// (findArchiveFault), names the entry and what is wrong with it, says that the package
// was damaged or changed after it was made and how to get an intact one. Prints nothing
// when the archive reads intact, as it does after a full disk.
void printDamageHint(const PackageInfo& info, const std::string& workDir);
