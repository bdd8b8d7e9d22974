#pragma once

#include <string>

// `text` with every control byte (below 0x20, and 0x7f) written as "\xHH", for printing
// a text that came from someone else (a name read from a file, a command to be shown)
// on a terminal: raw, it could move the cursor, erase a line or fake one. A text without
// control bytes comes back byte for byte, so every other byte, UTF-8 included, prints as
// it stands.
std::string visibleText(const std::string& text);
