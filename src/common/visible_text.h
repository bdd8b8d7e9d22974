#pragma once

#include <string>

// `text` with every control written as "\xHH" per byte, for printing a text that came
// from someone else (a name read from a file, a command to be shown) on a terminal: raw,
// it could move the cursor, erase a line or fake one. Controls are the bytes below 0x20
// and 0x7f; the characters U+0080 to U+009F written in UTF-8 (C2 80 to C2 9F, the
// Linux console and xterm take C2 9B for the escape sequence introducer); and the bytes
// 0x80 to 0x9f that are no part of a well-formed UTF-8 character, which a terminal that
// reads Latin-1 takes for the same controls. A text without controls comes back byte for
// byte, so every other byte, UTF-8 included, prints as it stands.
std::string visibleText(const std::string& text);
