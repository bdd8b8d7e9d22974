/*
 * Walks a command text unit by unit, keeping in a ShellScan the quoting that the next byte meets.
 * scanShellUnit chooses by the current context; the helpers for unquoted and double-quoted text
 * update the scan and return the position behind the unit. That position has to be passed to the
 * next call with the same scan, since a byte's meaning depends on what came before it. Giving up
 * is final: the context becomes UNFOLLOWED and the rest of the text is one unit. shellContextAt
 * runs this loop from the start up to one position.
 */
#include "common/shell_context.h"

namespace {

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpecialParameter(char c) {
  switch (c) {
    case '@': case '*': case '#': case '?': case '$': case '!': case '-':
      return true;
    default:
      return false;
  }
}

// Unquoted bytes behind which the next byte begins a word, so that a "#" there begins a
// comment.
bool endsWord(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case ';': case '&': case '|': case '(': case '<': case '>':
      return true;
    default:
      return false;
  }
}

// Past the end this reads as NUL, which matches none of the bytes looked for, so looking ahead
// needs no bounds check of its own.
char byteAt(const std::string& text, std::size_t at) {
  return at < text.size() ? text[at] : '\0';
}

// The length of "${name}" at `at`, or 0 for any other "${".
std::size_t plainBracedParameter(const std::string& text, std::size_t at) {
  // Starts behind the "${". "${HOME}" gives 7; "${HOME:-x}" stops at the colon and "${}" has no
  // name, so both give 0.
  std::size_t end = at + 2;
  if (isSpecialParameter(byteAt(text, end))) {
    ++end;
  } else {
    while (isNameByte(byteAt(text, end))) {
      ++end;
    }
  }
  return end > at + 2 && byteAt(text, end) == '}' ? end + 1 - at : 0;
}

// A "$" unquoted or between double quotes: the length of its unit, or 0 when what
// follows is not followed.
std::size_t dollarUnit(const std::string& text, std::size_t at, bool doubleQuoted) {
  const char next = byteAt(text, at + 1);
  if (next == '(') {
    return !doubleQuoted && byteAt(text, at + 2) != '(' ? 2 : 0;
  }
  if (next == '{') {
    return plainBracedParameter(text, at);
  }
  if (next == '[') {
    return 0;  // arithmetic in some shells
  }
  // Between double quotes the "$" is an ordinary byte here: a length of 1 leaves a double quote
  // behind it to be read next, as the closing one.
  if (!doubleQuoted && (next == '\'' || next == '"')) {
    return 0;
  }
  // "$name", "$1", "$?": a text inserted right behind the "$" would be read with it.
  return isNameByte(next) || isSpecialParameter(next) || next == '%' ? 2 : 1;
}

bool isInserted(const std::vector<TextRange>& inserted, std::size_t at) {
  for (const TextRange& range : inserted) {
    if (range.begin <= at && at < range.end) {
      return true;
    }
  }
  return false;
}

// True when the word that begins at `at` spells "alias" once its quotes and escapes are
// taken away ("alias", "\alias", "'alias'"): the builtin changes how the shell reads the
// lines behind it. The word is taken up to the next blank or operator even inside
// quotes, which errs towards stopping; its `inserted` bytes are not the command's own
// and spell nothing.
bool wordSpellsAlias(const std::string& text, std::size_t at, const std::vector<TextRange>& inserted) {
  std::string spelled;
  // The end of the word is tested before the ranges, so an inserted blank still ends it, while
  // other inserted bytes are merely skipped.
  for (; at < text.size() && !endsWord(text[at]) && text[at] != ')'; ++at) {
    if (text[at] != '\\' && text[at] != '\'' && text[at] != '"' && !isInserted(inserted, at)) {
      spelled += text[at];
      if (spelled.size() > 5) {
        return false;
      }
    }
  }
  return spelled == "alias";
}

// Returning the end of the text makes a caller's loop stop, so nothing behind the construct is
// read.
std::size_t unfollowed(ShellScan& scan, const std::string& text) {
  scan.context = ShellContext::UNFOLLOWED;
  return text.size();
}

std::size_t scanUnquoted(ShellScan& scan, const std::string& text, std::size_t at,
                         const std::vector<TextRange>& inserted) {
  using Before = ShellScan::Before;
  const char c = text[at];
  // Done before the switch because the word may begin with a quote or a backslash, which the
  // switch would consume. A fresh scan stands inside a word, so the first bytes of a text are not
  // tested.
  if (scan.before == Before::WORD_START && wordSpellsAlias(text, at, inserted)) {
    return unfollowed(scan, text);
  }
  switch (c) {
    case '\\':
      if (byteAt(text, at + 1) == '\n') {
        return unfollowed(scan, text);
      }
      scan.before = Before::WORD;
      // A backslash that is the last byte has no partner; the position stays within the text.
      return at + 2 <= text.size() ? at + 2 : text.size();
    case '\'':
      scan.context = ShellContext::SINGLE_QUOTED;
      scan.before = Before::WORD;
      return at + 1;
    case '"':
      scan.context = ShellContext::DOUBLE_QUOTED;
      scan.before = Before::WORD;
      return at + 1;
    case '`':
      scan.context = ShellContext::BACKQUOTED;
      scan.aroundBackquotes = ShellContext::UNQUOTED;
      scan.before = Before::WORD;
      return at + 1;
    case '$': {
      const std::size_t length = dollarUnit(text, at, false);
      if (length == 0) {
        return unfollowed(scan, text);
      }
      // A word begins behind "$(", so a "#" there opens a comment; behind "$name" the same word
      // goes on.
      scan.before = length == 2 && byteAt(text, at + 1) == '(' ? Before::WORD_START : Before::WORD;
      return at + length;
    }
    case '<':
      if (byteAt(text, at + 1) == '<') {
        return unfollowed(scan, text);
      }
      scan.before = Before::WORD_START;
      return at + 1;
    case '(':
      if (byteAt(text, at + 1) == '(') {
        return unfollowed(scan, text);  // an arithmetic command in some shells
      }
      scan.before = Before::WORD_START;
      return at + 1;
    case ')':
      scan.before = Before::CLOSING_PARENTHESIS;
      return at + 1;
    case '#':
      // In "a #b" the "#" opens a comment; in "a#b" it is a byte of the word.
      if (scan.before == Before::WORD_START) {
        scan.context = ShellContext::COMMENT;
        return at + 1;
      }
      if (scan.before == Before::CLOSING_PARENTHESIS) {
        return unfollowed(scan, text);
      }
      return at + 1;
    default:
      scan.before = endsWord(c) ? Before::WORD_START : Before::WORD;
      return at + 1;
  }
}

std::size_t scanDoubleQuoted(ShellScan& scan, const std::string& text, std::size_t at) {
  switch (text[at]) {
    case '\\':
      if (byteAt(text, at + 1) == '\n') {
        return unfollowed(scan, text);
      }
      return at + 2 <= text.size() ? at + 2 : text.size();
    case '"':
      scan.context = ShellContext::UNQUOTED;
      // The word goes on behind the closing quote: the "#" in "a"#b is no comment.
      scan.before = ShellScan::Before::WORD;
      return at + 1;
    case '`':
      scan.context = ShellContext::BACKQUOTED;
      // Remembered because the closing backquote must lead back into the double quotes, not out of
      // them.
      scan.aroundBackquotes = ShellContext::DOUBLE_QUOTED;
      return at + 1;
    case '$': {
      const std::size_t length = dollarUnit(text, at, true);
      return length == 0 ? unfollowed(scan, text) : at + length;
    }
    default:
      return at + 1;
  }
}

}  // namespace

std::size_t scanShellUnit(ShellScan& scan, const std::string& text, std::size_t at,
                          const std::vector<TextRange>& inserted) {
  switch (scan.context) {
    case ShellContext::UNQUOTED:
      return scanUnquoted(scan, text, at, inserted);
    case ShellContext::SINGLE_QUOTED:
      if (text[at] == '\'') {
        scan.context = ShellContext::UNQUOTED;
        scan.before = ShellScan::Before::WORD;
      }
      return at + 1;
    case ShellContext::DOUBLE_QUOTED:
      return scanDoubleQuoted(scan, text, at);
    case ShellContext::COMMENT:
      if (text[at] == '\n') {
        // The line end closes the comment and begins a word, so a "#" or "alias" at the start of
        // the next line is recognised.
        scan.context = ShellContext::UNQUOTED;
        scan.before = ShellScan::Before::WORD_START;
      }
      return at + 1;
    case ShellContext::BACKQUOTED:
      // The pair is taken together, so an escaped backquote does not end the substitution.
      if (text[at] == '\\') {
        if (byteAt(text, at + 1) == '\n') {
          return unfollowed(scan, text);
        }
        return at + 2 <= text.size() ? at + 2 : text.size();
      }
      if (text[at] == '`') {
        scan.context = scan.aroundBackquotes;
        scan.before = ShellScan::Before::WORD;
      }
      return at + 1;
    case ShellContext::UNFOLLOWED:
    // The scan never stores ESCAPED; only shellContextAt returns it.
    case ShellContext::ESCAPED:
      break;
  }
  return unfollowed(scan, text);
}

ShellContext shellContextAt(const std::string& text, std::size_t position) {
  ShellScan scan;
  std::size_t at = 0;
  while (at < position && at < text.size()) {
    const ShellContext before = scan.context;
    const std::size_t next = scanShellUnit(scan, text, at, {});
    // The unit reaches past the position, which therefore lies inside it. In "$%argv%" position 1
    // gives ESCAPED, as the "$" takes the "%" into its unit of 2. A unit that gave up answers
    // UNFOLLOWED instead.
    if (next > position) {
      return before == ShellContext::UNFOLLOWED || scan.context == ShellContext::UNFOLLOWED
                 ? ShellContext::UNFOLLOWED
                 : ShellContext::ESCAPED;
    }
    at = next;
  }
  return scan.context;
}
