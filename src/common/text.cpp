/*
 * Substitutes text in place, in one pass from left to right.
 */
#include "common/text.h"

void replaceEach(std::string& text, const std::string& placeholder, const std::string& replacement) {
  // An empty string is found at every position, so the loop would not end.
  if (placeholder.empty()) {
    return;
  }
  std::string::size_type position = text.find(placeholder);
  while (position != std::string::npos) {
    text.replace(position, placeholder.size(), replacement);
    position = text.find(placeholder, position + replacement.size());
  }
}
