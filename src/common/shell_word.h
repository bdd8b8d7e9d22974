#pragma once

#include <string>

// True when the POSIX shell reads the text as one word exactly as it stands: it is not
// empty and holds only ASCII letters, digits and @ % + = : , . / - _
bool isPlainShellWord(const std::string& text);

// The text as exactly one word for the POSIX shell: unchanged when isPlainShellWord,
// otherwise in single quotes, each single quote inside written as '\'' .
// No character of the text can change the command it is put into.
std::string quoteShellWord(const std::string& text);
