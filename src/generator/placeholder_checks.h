#pragma once

#include <string>

// Checks of the placeholders written in a command text. `what` names the option in the
// messages ("--cmd", "--extra-tool"); `mainCommand` tells which command's placeholders
// expand there (PLACEHOLDERS in common/placeholders.h).

// Refuses a placeholder that the command expands but that stands inside single, double
// or back quotes, after a backslash or in a comment: the stub quotes the text it fills
// in for a bare word, and anywhere else that text could end the quoting and run as
// shell code. true: every such placeholder is bare. false: a message for each written.
bool checkPlaceholdersBare(const char* what, const std::string& command, bool mainCommand);

// Warns, on standard error, about placeholder text that will not expand as its author
// meant: a placeholder that fills in several words (%current-dir%) joined to other text, a word that looks
// like a mistyped placeholder ("%ARGV%", "%argv", "%cabundle%"), a placeholder that
// only the other command expands, a main template without %argv% (the user's arguments
// would be dropped). Returns the number of warnings written.
int warnAboutPlaceholders(const char* what, const std::string& command, bool mainCommand);
