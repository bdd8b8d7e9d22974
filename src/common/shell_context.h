#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Where a byte of a command line stands when /bin/sh -c reads it: the quoting a text
// inserted there meets. The scan follows the quoting every shell reads alike (single and
// double quotes, backslash escapes, comments) and gives up, conservatively, on what
// would need a parser or reads differently in one shell than in another:
//
// - `...`: the shell finds its end by backslashes alone and reads the inside again as a
//   command, so nothing there is trusted (BACKQUOTED); the scan goes on behind it.
// - $(...) outside double quotes: its inside is quoted exactly as outside, so the scan
//   follows it without needing its end. Inside double quotes its end needs a parser (a
//   "case" pattern's ")"), so everything from there on is UNFOLLOWED.
// - $((...)), ((...)) and $[...] (arithmetic, read much as between double quotes),
//   ${...} other than ${name}, $'...' and $"..." (quotes of other shells), a
//   here-document (<<) and a "#" directly behind a ")" (a comment or not, depending on
//   what the ")" closed): everything from there on is UNFOLLOWED.
// - A line continuation (a backslash before a line end) outside single quotes and
//   comments: the shell joins the bytes around it, so a "<<", "$(" or "$((" split by one
//   is still that construct, which a byte-by-byte scan would read apart. Everything from
//   there on is UNFOLLOWED.
// - A word that spells "alias" in the command's own text, quoted or not, wherever a word
//   begins: a definition can open a quote or a comment in every line read after it.
//   Everything from there on is UNFOLLOWED. Text the stub inserted for a placeholder is
//   left out of the spelling: it is a value, made one quoted word, and the alias builtin
//   run from a value is a command its author wrote where the template lets the user
//   write one, not a value read as code. Read in, the same word would stop the filling
//   of every later placeholder for any user who types "alias" as an argument.
// This is the shell's reading only: a command that itself evaluates a word it is given
// (eval, sh -c, an arithmetic test, an alias builtin named by an expansion) runs what that
// word holds.
// - A byte directly behind a backslash, and the byte behind a "$", are part of that unit
//   (ESCAPED): text inserted there would be glued to the escape or the "$".
enum class ShellContext {
  UNQUOTED,       // words are split and operators read
  SINGLE_QUOTED,  // every byte literal up to the next single quote
  DOUBLE_QUOTED,  // " \ $ ` still read
  COMMENT,        // from a "#" that begins a word up to the line end: ignored
  BACKQUOTED,     // inside `...`
  UNFOLLOWED,     // behind a construct the scan does not follow, up to the end
  ESCAPED,        // only from shellContextAt: not the first byte of a unit
};

// The scan's state between two units. A fresh one stands in an unquoted word that has
// already begun: a command text follows the extraction directory and "/" in its run form.
struct ShellScan {
  ShellContext context = ShellContext::UNQUOTED;
  ShellContext aroundBackquotes = ShellContext::UNQUOTED;  // where `...` returns to
  enum class Before { WORD, WORD_START, CLOSING_PARENTHESIS } before = Before::WORD;  // unquoted only
};

// The bytes [begin, end) of a command text.
struct TextRange {
  std::size_t begin;
  std::size_t end;
};

// Moves `scan` over the unit that begins at `at` (one byte, an escape pair, ${name}, or
// the whole rest once UNFOLLOWED) and returns the position behind it. `at` < text.size().
// `inserted`: the ranges of `text` the stub wrote in place of placeholders, which the
// "alias" stop leaves out; they may overlap.
std::size_t scanShellUnit(ShellScan& scan, const std::string& text, std::size_t at,
                          const std::vector<TextRange>& inserted);

// The context of the byte at `position` of a command text scanned from its start as
// above, all of it the command's own: where a unit beginning there stands, or ESCAPED
// inside a unit.
ShellContext shellContextAt(const std::string& text, std::size_t position);
