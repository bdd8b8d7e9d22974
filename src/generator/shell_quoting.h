#pragma once

#include <string>
#include <vector>

// How /bin/sh reads one byte of a command line.
enum class ShellQuoting {
  BARE,           // outside all quoting; the text of a $( ) starts bare again
  SINGLE_QUOTED,  // between single quotes, the quotes included
  DOUBLE_QUOTED,  // between double quotes, the quotes included
  BACKQUOTED,     // inside `...`, whose text the shell reads a second time
  ESCAPED,        // the byte after a backslash outside quotes
  COMMENT,        // from a word-initial '#' to the end of its line
};

// The quoting of every byte of `command`, one entry per byte, as the shell's parser
// sees it: single and double quotes, backslashes, backquotes, $( ) and comments. A quote
// left open runs to the end of the text. Here-documents and the like are not followed.
std::vector<ShellQuoting> shellQuotingOf(const std::string& command);

// True for the bytes that end a shell word outside quotes: blanks, tabs, line ends and
// the operator characters ; & | ( ) < >.
bool separatesShellWords(char c);
