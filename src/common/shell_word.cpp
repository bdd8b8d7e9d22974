/*
 * Makes texts fit to stand in a shell command as data. quoteShellWord adds the quotes itself; the
 * two escape functions return only the inside, and each fits its own kind of quotes alone.
 */
#include "common/shell_word.h"

namespace {

bool isPlainShellCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '@': case '%': case '+': case '=': case ':':
    case ',': case '.': case '/': case '-': case '_':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isPlainShellWord(const std::string& text) {
  // An empty text needs quotes: unquoted, the word would vanish from the command.
  if (text.empty()) {
    return false;
  }
  for (unsigned char c : text) {
    if (!isPlainShellCharacter(c)) {
      return false;
    }
  }
  return true;
}

std::string quoteShellWord(const std::string& text) {
  if (isPlainShellWord(text)) {
    return text;
  }
  return "'" + escapeForSingleQuotes(text) + "'";
}

std::string escapeForDoubleQuotes(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

std::string escapeForSingleQuotes(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\'') {
      // With the outer quotes, it's becomes 'it'\''s', three pieces the shell joins into one word.
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return escaped;
}
