#pragma once

#include <string>

// A text as it must stand between double quotes for the shell to hand it on unchanged:
// " \ $ ` each behind a backslash. Header only, so the fuzz targets' models use it too.
inline std::string escapedForDoubleQuotes(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') escaped += '\\';
    escaped += c;
  }
  return escaped;
}
