#pragma once

#include <string>

// The kernel's table of mounts (/proc/self/mounts), read line by line without
// getmntent: in the static stub that function brings in the C library's scanf engine.

// The mount directory a line of the table names: its second field, with the octal
// escapes the kernel writes for a space, tab, newline or backslash (\040, \011, \012,
// \134) decoded. false, `dir` empty, when the line has no second field.
bool mountTableDirectory(const std::string& line, std::string& dir);

// The mount point of the file system holding `path`, an absolute path: the longest
// mount directory that is `path` or one of its parents. "/" when the table cannot be
// read. Nothing is printed.
std::string mountPointOf(const std::string& path);
