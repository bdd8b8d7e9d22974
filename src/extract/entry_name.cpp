#include "extract/entry_name.h"

namespace {
bool isSeparator(char c) {
  return c == '/' || c == '\\';
}
}  // namespace

bool isUnsafeEntryName(const std::string& name) {
  if (!name.empty() && isSeparator(name[0])) {
    return true;
  }
  std::string::size_type start = 0;
  while (start <= name.size()) {
    std::string::size_type end = start;
    while (end < name.size() && !isSeparator(name[end])) {
      ++end;
    }
    if (name.compare(start, end - start, "..") == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

EntryNameRefusal entryNameRefusal(const std::string& name) {
  if (isUnsafeEntryName(name)) {
    return EntryNameRefusal::LEAVES_EXTRACTION_DIR;
  }
  if (name.find('\\') != std::string::npos) {
    return EntryNameRefusal::HOLDS_BACKSLASH;
  }
  return EntryNameRefusal::NONE;
}
