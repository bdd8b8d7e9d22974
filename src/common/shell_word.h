#pragma once

#include <string>

// True when the POSIX shell reads the text as one word exactly as it stands: it is not
// empty and holds only ASCII letters, digits and @ % + = : , . / - _
bool isPlainShellWord(const std::string& text);

// The text as exactly one word for the POSIX shell: unchanged when isPlainShellWord,
// otherwise in single quotes, each single quote inside written as '\'' .
// No character of the text can change the command it is put into.
std::string quoteShellWord(const std::string& text);

// The text written between double quotes so that the shell hands it on byte for byte:
// the four characters it still reads there (" \ $ `) get a backslash.
std::string escapeForDoubleQuotes(const std::string& text);

// The text written between single quotes so that the shell hands it on byte for byte:
// each single quote closes the quotes, comes escaped, and reopens them.
std::string escapeForSingleQuotes(const std::string& text);
