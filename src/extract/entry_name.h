#pragma once

#include <string>

// True when an archive entry named `name` would land outside the extraction directory:
// it begins with '/' or '\\', or one of its components ('/' and '\\' both separate) is
// exactly "..". Such entries are refused, never rewritten.
bool isUnsafeEntryName(const std::string& name);
