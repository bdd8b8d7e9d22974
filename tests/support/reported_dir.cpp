/*
 * Scans a program's output line by line for a marker at the line's start and keeps what follows
 * it.
 */
#include "support/reported_dir.h"

std::vector<std::string> reportedDirs(const std::string& out, const std::string& marker) {
  std::vector<std::string> dirs;
  for (std::string::size_type begin = 0; begin < out.size();) {
    std::string::size_type end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    if (out.compare(begin, marker.size(), marker) == 0) {
      dirs.push_back(out.substr(begin + marker.size(), end - begin - marker.size()));
    }
    // An unterminated last line has `end` at out.size(), so this step ends the loop.
    begin = end + 1;
  }
  return dirs;
}

std::string reportedDir(const std::string& out, const std::string& marker) {
  const std::vector<std::string> dirs = reportedDirs(out, marker);
  return dirs.empty() ? std::string() : dirs.back();
}
