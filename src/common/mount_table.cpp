/*
 * Finds the mount that holds a path by reading the mount table to its end, decoding the directory
 * of each line and keeping the longest that covers the path.
 */
#include "common/mount_table.h"

#include <cstdio>
#include <cstdlib>

#include "common/read_file.h"

namespace {

bool isOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

}  // namespace

bool mountTableDirectory(const std::string& line, std::string& dir) {
  dir.clear();
  const std::size_t start = line.find_first_of(" \t");
  if (start == std::string::npos) {
    return false;
  }
  std::size_t at = line.find_first_not_of(" \t", start);
  while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\n') {
    // A backslash without three octal digits behind it is copied as it stands; \040 gives 0 * 64 +
    // 4 * 8 + 0 = 32, a space.
    if (line[at] == '\\' && at + 3 < line.size() && isOctalDigit(line[at + 1]) && isOctalDigit(line[at + 2]) &&
        isOctalDigit(line[at + 3])) {
      dir += static_cast<char>((line[at + 1] - '0') * 64 + (line[at + 2] - '0') * 8 + (line[at + 3] - '0'));
      at += 4;
    } else {
      dir += line[at++];
    }
  }
  return !dir.empty();
}

std::string mountPointOf(const std::string& path) {
  std::string best = "/";
  ReadFile table(std::fopen("/proc/self/mounts", "re"));
  if (!table) {
    return best;
  }
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::string dir;
  while (getline(&buffer, &capacity, table.get()) > 0) {
    if (!mountTableDirectory(buffer, dir)) {
      continue;
    }
    // The prefix must end at a slash: /mnt/a covers /mnt/a/b but not /mnt/ab.
    const bool covers =
        path.compare(0, dir.size(), dir) == 0 && (dir == "/" || path.size() == dir.size() || path[dir.size()] == '/');
    // On equal length the later line wins.
    if (covers && dir.size() >= best.size()) {
      best = dir;
    }
  }
  // getline allocates and grows this one buffer across the loop.
  std::free(buffer);
  return best;
}
