#include "extract/entry_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

void logLine(EntryLog& log, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    const std::size_t start = log.lines.size();
    log.lines.resize(start + static_cast<std::size_t>(length) + 1);
    (void)std::vsnprintf(&log.lines[start], static_cast<std::size_t>(length) + 1, format, again);
    log.lines.resize(start + static_cast<std::size_t>(length));  // drop vsnprintf's terminator
  }
  va_end(again);
}

void logCreatedDir(EntryLog& log, const std::string& path) {
  if (path.size() <= log.name.size() && log.name.compare(0, path.size(), path) == 0) {
    log.createdDirs.push_back(static_cast<std::uint32_t>(path.size()));
  }
}

void undoEntries(const std::vector<EntryLog*>& logs) {
  for (EntryLog* log : logs) {
    if (log->createdFile) {
      (void)unlink(log->name.c_str());  // gone already is as good
      log->createdFile = false;
    }
  }
  // One entry may have made a directory inside one that another made, under a spelling
  // of any length ("a/./b"): passes until one removes nothing leave no empty one behind.
  for (bool removed = true; removed;) {
    removed = false;
    for (EntryLog* log : logs) {
      for (std::uint32_t& length : log->createdDirs) {
        if (length != 0 && rmdir(log->name.substr(0, length).c_str()) == 0) {
          length = 0;  // removed; a prefix of no length is no directory
          removed = true;
        }
      }
    }
  }
}
