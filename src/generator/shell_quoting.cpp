/*
 * Labels each byte of a command with the quoting it stands in, in one pass from left to right. A
 * stack of frames holds the open quotes and $( ) bodies, and the top frame decides how the next
 * byte is read. Bytes start out as BARE, so the scan writes only the other labels.
 */
#include "generator/shell_quoting.h"

#include <cstring>

namespace {

// One level of nesting: a quote that is open, or the body of a $( ) (or the whole line).
struct QuotingFrame {
  ShellQuoting quoting;
  int openParentheses;  // in a bare frame: "(" seen and not closed yet
};

}  // namespace

bool separatesShellWords(char c) {
  // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out first.
  return c != '\0' && std::strchr(" \t\n;&|()<>", c) != nullptr;
}

std::vector<ShellQuoting> shellQuotingOf(const std::string& command) {
  const std::size_t size = command.size();
  std::vector<ShellQuoting> quoting(size, ShellQuoting::BARE);
  std::vector<QuotingFrame> frames = {{ShellQuoting::BARE, 0}};
  for (std::size_t i = 0; i < size; ++i) {
    const char c = command[i];
    const bool hasNext = i + 1 < size;
    QuotingFrame& frame = frames.back();
    switch (frame.quoting) {
      // A backslash means nothing here: only the next single quote closes the frame.
      case ShellQuoting::SINGLE_QUOTED:
        quoting[i] = ShellQuoting::SINGLE_QUOTED;
        if (c == '\'') {
          frames.pop_back();
        }
        break;
      case ShellQuoting::DOUBLE_QUOTED:
      case ShellQuoting::BACKQUOTED:
        quoting[i] = frame.quoting;
        if (c == '\\' && hasNext) {
          // Steps over the escaped byte, so that the quote in \" does not close the frame.
          quoting[++i] = frame.quoting;
        } else if (c == (frame.quoting == ShellQuoting::DOUBLE_QUOTED ? '"' : '`')) {
          frames.pop_back();
        } else if (frame.quoting == ShellQuoting::DOUBLE_QUOTED && c == '`') {
          frames.push_back({ShellQuoting::BACKQUOTED, 0});
        } else if (frame.quoting == ShellQuoting::DOUBLE_QUOTED && c == '$' && hasNext && command[i + 1] == '(') {
          quoting[++i] = ShellQuoting::DOUBLE_QUOTED;
          frames.push_back({ShellQuoting::BARE, 0});
        }
        // Quotes inside backquotes do not hide a backquote from the first reading, so
        // the whole body counts as backquoted.
        break;
      default:
        if (c == '\'') {
          quoting[i] = ShellQuoting::SINGLE_QUOTED;
          frames.push_back({ShellQuoting::SINGLE_QUOTED, 0});
        } else if (c == '"') {
          quoting[i] = ShellQuoting::DOUBLE_QUOTED;
          frames.push_back({ShellQuoting::DOUBLE_QUOTED, 0});
        } else if (c == '`') {
          quoting[i] = ShellQuoting::BACKQUOTED;
          frames.push_back({ShellQuoting::BACKQUOTED, 0});
        } else if (c == '\\' && hasNext) {
          quoting[++i] = ShellQuoting::ESCAPED;
        } else if (c == '$' && hasNext && command[i + 1] == '(') {
          // Skips the "(" so that it is not counted as a nested one. In $(a (b) c) the inner "("
          // raises the count to 1, the first ")" lowers it to 0 and the second pops the frame.
          ++i;
          frames.push_back({ShellQuoting::BARE, 0});
        } else if (c == '(') {
          ++frame.openParentheses;
        } else if (c == ')') {
          if (frame.openParentheses > 0) {
            --frame.openParentheses;
          } else if (frames.size() > 1) {
            frames.pop_back();  // the end of a $( )
          }
        } else if (c == '#' &&
                   (i == 0 || (separatesShellWords(command[i - 1]) && quoting[i - 1] == ShellQuoting::BARE))) {
          // Stops on the line end, which stays BARE, so a '#' opening the next line begins a
          // comment too.
          while (i < size && command[i] != '\n') {
            quoting[i++] = ShellQuoting::COMMENT;
          }
        }
        break;
    }
  }
  return quoting;
}
