/*
 * Wraps stdio, stat and directory calls so that a test can set up and inspect files in one line.
 * The functions that write or create, and readFile, report a failure through ADD_FAILURE; the
 * queries report nothing and answer with a fallback such as false, 0, -1 or an empty list.
 * Metadata comes from lstat, so a symbolic link is described itself rather than its target.
 */
#include "support/files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot create " << path << ": " << strerror(errno);
    return;
  }
  // The whole text is one fwrite item, so 1 means every byte was taken. An item of size 0 would
  // return 0, hence the separate test for empty text.
  bool written = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
  // fclose comes first in the condition so that it runs even after a failed write; buffered bytes
  // may also fail only here.
  if (fclose(file) != 0 || !written) {
    ADD_FAILURE() << "cannot write " << path;
  }
  // fopen leaves the mode to the umask, or to the file if it existed already; chmod sets it
  // exactly.
  if (chmod(path.c_str(), mode) != 0) {
    ADD_FAILURE() << "cannot chmod " << path;
  }
}

void appendFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "ab");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  bool written = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
  if (fclose(file) != 0 || !written) {
    ADD_FAILURE() << "cannot append to " << path;
  }
}

std::string readFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path << ": " << strerror(errno);
    return "";
  }
  std::string bytes;
  char buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, count);
  }
  (void)fclose(file);  // read-only: nothing to lose
  return bytes;
}

std::string realPathOf(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string text = resolved;
  free(resolved);
  return text;
}

bool pathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

mode_t modeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    return 0;
  }
  return info.st_mode;
}

off_t sizeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    return -1;
  }
  return info.st_size;
}

void makeDirs(const std::string& path, mode_t mode) {
  // For "/a/b/c" the prefixes are "/a", "/a/b" and, once slash is npos, the whole path. Starting
  // at 1 skips the root's own slash.
  for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "cannot mkdir " << prefix << ": " << strerror(errno);
      return;
    }
    if (slash == std::string::npos) {
      return;
    }
  }
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    return names;
  }
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  (void)closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> paths;
  // A std::function, since the lambda calls itself by name. Links to directories are listed but
  // not entered, so a link cycle cannot make it recurse forever.
  std::function<void(const std::string&)> walk = [&](const std::string& relative) {
    for (const std::string& name : listDir(relative.empty() ? root : root + "/" + relative)) {
      std::string child = relative.empty() ? name : relative + "/" + name;
      if (isDirectory(root + "/" + child)) {
        paths.push_back(child + "/");
        walk(child);
      } else {
        paths.push_back(child);
      }
    }
  };
  walk("");
  // The order within each directory is not enough: "a" sorts before "a.txt", but "a/" sorts after
  // it.
  std::sort(paths.begin(), paths.end());
  return paths;
}
