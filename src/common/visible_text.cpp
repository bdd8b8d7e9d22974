#include "common/visible_text.h"

#include <cstdio>

std::string visibleText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char byte : text) {
    unsigned char code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code == 0x7f) {
      char escaped[5];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", code);  // always 4 characters
      shown += escaped;
    } else {
      shown += byte;
    }
  }
  return shown;
}
