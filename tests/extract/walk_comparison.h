#pragma once

// What the tests of the walk on threads share: the trees they compare with the plain
// walk's, and the archives' contents.

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/zip_builder.h"

// Everything of a tree the walk decides: directories' dates are the file system's, and so
// are those of files a failure left partly written, which are then of the last minutes.
inline std::string describeTree(const std::string& root) {
  const time_t recent = time(nullptr) - 600;
  std::string text;
  for (const std::string& name : listTree(root)) {
    const std::string path = root + "/" + name;
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0) {
      text += name + " vanished\n";
      continue;
    }
    text += name + " mode " + std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) {
      text += " size " + std::to_string(info.st_size);
      text += info.st_mtime > recent
                  ? std::string(" written now")
                  : " mtime " + std::to_string(info.st_mtime) + " atime " + std::to_string(info.st_atime);
      std::string bytes = readFile(path);
      text += " bytes " + std::to_string(std::hash<std::string>()(bytes));
    }
    text += "\n";
  }
  return text;
}

// Text that compresses, different for each seed.
inline std::string textOf(std::size_t size, unsigned seed) {
  std::string text;
  unsigned value = seed * 2654435761u + 1;
  while (text.size() < size) {
    value = value * 1103515245u + 12345u;
    text += "line " + std::to_string(value % 1000) + " of entry " + std::to_string(seed) + "\n";
  }
  text.resize(size);
  return text;
}

inline std::vector<ZipEntrySpec> concat(std::vector<std::vector<ZipEntrySpec>> parts) {
  std::vector<ZipEntrySpec> all;
  for (auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}
