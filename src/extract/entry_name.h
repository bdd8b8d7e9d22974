#pragma once

#include <string>

// True when an archive entry named `name` would land outside the extraction directory:
// it begins with '/' or '\\', or one of its components ('/' and '\\' both separate) is
// exactly "..". Such entries are refused, never rewritten.
bool isUnsafeEntryName(const std::string& name);

// Why the stub leaves an entry out for its name alone. The stub skips such an entry
// with a line naming it; the generator refuses to pack it and marks it in list and verify.
enum class EntryNameRefusal {
  NONE,
  LEAVES_EXTRACTION_DIR,  // isUnsafeEntryName
  // A backslash in a name that stays inside: archivers on other systems write it as their
  // directory separator, while here it is a byte of a file name. Either reading would be a
  // guess (a file "test\Hello.txt" where a directory test was meant, or directories made
  // where one name was meant), so the name is refused, as create refuses it.
  HOLDS_BACKSLASH,
};

// The refusal of `name`, if any: a name that leads outside counts as that, whatever else.
EntryNameRefusal entryNameRefusal(const std::string& name);
