#pragma once

#include <cstdint>

// Numbers read from the kernel's text files (/proc), digit by digit. The stub does
// without scanf and strtoul: each of them brings the C library's locale, wide-character
// and floating-point machinery into every package, for fields that are plain digits.

// Reads the digits at `text` in `base` (10 or 16, either case) into `value`.
// The first byte after them, or nullptr when `text` starts with no digit or the number
// does not fit in 64 bits (`value` is then undefined).
const char* readUnsignedNumber(const char* text, unsigned base, std::uint64_t& value);

// `text` after any blanks and tabs.
const char* skipBlanks(const char* text);

// The text after `count` fields separated by blanks or tabs, the blanks before each
// skipped: the start of the next field, or of the end of the text when fewer remain.
const char* skipFields(const char* text, unsigned count);
