#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Small file helpers for tests; each fails the current test (ADD_FAILURE) on error.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
void appendFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// realpath of `path`, or `path` itself when it cannot be resolved.
std::string realPathOf(const std::string& path);
bool pathExists(const std::string& path);  // lstat: a dangling link exists
bool isDirectory(const std::string& path);
mode_t modeOf(const std::string& path);  // permission and type bits from lstat, or 0
off_t sizeOf(const std::string& path);
void makeDirs(const std::string& path, mode_t mode = 0755);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);
// Every path below `root`, relative to it, sorted; directories end in "/".
std::vector<std::string> listTree(const std::string& root);
