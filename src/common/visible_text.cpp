#include "common/visible_text.h"

#include <cstddef>
#include <cstdio>

namespace {

constexpr unsigned C1_FIRST = 0x80;
constexpr unsigned C1_LAST = 0x9f;

void appendEscaped(std::string& shown, unsigned char code) {
  char escaped[5];
  (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", code);  // always 4 characters
  shown += escaped;
}

// The length of the well-formed UTF-8 sequence at `at` (not an ASCII byte), with the code
// point it writes; 0 when the bytes there are none: a stray continuation byte, a cut or
// overlong sequence, a surrogate or a value past U+10FFFF.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at, unsigned& codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned least = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    least = 0x80;
    codePoint = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    least = 0x800;
    codePoint = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    least = 0x10000;
    codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0u) != 0x80u) {
      return 0;
    }
    codePoint = (codePoint << 6) | (next & 0x3fu);
  }
  if (codePoint < least || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string visibleText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char code = static_cast<unsigned char>(text[at]);
    if (code < 0x20 || code == 0x7f) {
      appendEscaped(shown, code);
      ++at;
      continue;
    }
    if (code < 0x80) {
      shown += text[at];
      ++at;
      continue;
    }
    unsigned codePoint = 0;
    const std::size_t length = utf8SequenceAt(text, at, codePoint);
    if (length == 0) {
      // A byte of no UTF-8 character: a terminal that reads Latin-1 takes 0x80 to 0x9f
      // for controls, 0x9b for the escape sequence introducer.
      if (code <= C1_LAST) {
        appendEscaped(shown, code);
      } else {
        shown += text[at];
      }
      ++at;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (codePoint >= C1_FIRST && codePoint <= C1_LAST) {
        appendEscaped(shown, static_cast<unsigned char>(text[at + i]));
      } else {
        shown += text[at + i];
      }
    }
    at += length;
  }
  return shown;
}
