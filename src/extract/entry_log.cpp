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

void undoEntries(const std::vector<const EntryLog*>& logs) {
  std::vector<const std::string*> dirs;
  for (const EntryLog* log : logs) {
    if (!log->createdFile.empty()) {
      (void)unlink(log->createdFile.c_str());  // gone already is as good
    }
    for (const std::string& dir : log->createdDirs) {
      dirs.push_back(&dir);
    }
  }
  // One entry may have made a directory inside one that another made, under a spelling
  // of any length ("a/./b"): passes until one removes nothing leave no empty one behind.
  for (bool removed = true; removed;) {
    removed = false;
    for (const std::string*& dir : dirs) {
      if (dir != nullptr && rmdir(dir->c_str()) == 0) {
        dir = nullptr;
        removed = true;
      }
    }
  }
}
