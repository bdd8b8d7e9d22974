/*
 * Steps through NUL-terminated text without allocating: each public function returns the position
 * it reached, so calls can be chained once a number's nullptr has been ruled out.
 */
#include "common/number_text.h"

namespace {

// The digit's value, or 16 for a byte that is none.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<unsigned>(c - 'A' + 10);
  }
  // Not below either base, so it ends the number, as the closing NUL does.
  return 16;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

const char* readUnsignedNumber(const char* text, unsigned base, std::uint64_t& value) {
  value = 0;
  const char* at = text;
  for (unsigned digit; (digit = digitValue(*at)) < base; ++at) {
    // Tested before multiplying, which would wrap: behind 1844674407370955161 in base 10 a 5 still
    // fits, a 6 does not.
    if (value > (UINT64_MAX - digit) / base) {
      return nullptr;
    }
    value = value * base + digit;
  }
  return at == text ? nullptr : at;
}

const char* skipBlanks(const char* text) {
  while (isBlank(*text)) {
    ++text;
  }
  return text;
}

const char* skipFields(const char* text, unsigned count) {
  for (unsigned field = 0; field < count; ++field) {
    text = skipBlanks(text);
    while (*text != '\0' && !isBlank(*text)) {
      ++text;
    }
  }
  return skipBlanks(text);
}
