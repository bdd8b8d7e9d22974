#pragma once

#include <sys/types.h>

#include <string>

#include "launcher/launch_options.h"

// Settles the working directory: a fresh /tmp/sfxter_XXXXXX, or the existing directory
// given with --sfx-extract-dir (neither created nor changed).
// 0: `tempRoot` and `workDir` set. -1: a "-E- " message has been written.
int prepareWorkDir(const LaunchOptions& options, std::string& tempRoot, std::string& workDir);

// tempRoot := "/tmp" (even on failure); mkdtemp of "/tmp/sfxter_XXXXXX" into workDir.
// 0, or -1 after "-E- Failed to create temporary directory\n".
int makeUniqueWorkDir(std::string& tempRoot, std::string& workDir);

// An absolute path for `path`: empty and absolute paths unchanged; others through
// realpath, or unchanged when realpath fails.
std::string absolutePath(const std::string& path);

// mkdir 0777; an existing directory of that name is removed with its contents and made
// anew; any other existing entry is left alone. 0, or the errno value (EEXIST for such
// an entry).
int recreateDir(const std::string& path);

// mkdir with mode 0777: 0, or the errno value.
int makeDir(const std::string& path);

// Removes the entry at `path` and, for a directory, everything below it, depth first, in
// process. Symbolic links are removed, never followed; entries already gone are ignored;
// failures of single entries are passed over. "/" and the empty path are refused.
void removeTree(const std::string& path);

// unlink: 0 or -1.
int removeFile(const std::string& path);

// The mode bits stat reports (following symbolic links), or -1 with errno as stat set it.
mode_t fileMode(const std::string& path);
