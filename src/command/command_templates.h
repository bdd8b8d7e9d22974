#pragma once

#include <string>
#include <vector>

#include "command/command_values.h"
#include "command/extra_tool_command_list.h"
#include "common/placeholders.h"

// The main command expanded from `values`, without prefix: one pass for each of the main
// command's placeholders, in the order of PLACEHOLDERS (common/placeholders.h), whose
// entries also say which inserted texts the later passes leave alone. Prints nothing;
// cannot fail.
//
// A placeholder is filled in according to where it stands in the shell's reading of the
// command (shell_context.h), so that no argument, start directory, extraction directory
// or device value can become shell code, whatever the command's own quoting:
// - unquoted: the replacement as it is, each handed-on argument and the device value one
//   quoted word, the two paths between double quotes;
// - between the command's single or double quotes: written so that the shell hands on
//   the replacement text itself, byte for byte, as part of the quoted word (a quote in
//   it closes, escapes and reopens single quotes; " \ $ ` get a backslash in double
//   quotes);
// - in a comment: as it is, each line end made a blank, since a line end would end the
//   comment;
// - inside `...`, directly behind a backslash or a "$", or anywhere behind a construct the
//   scan does not follow: not filled in; the placeholder stays as written.
// A command in which no placeholder stands inside quotes, in a comment, behind a backslash
// or a "$", inside `...` or behind a construct not followed is thus expanded exactly by
// plain replacement. A placeholder name inside the replacement that put it there is never
// filled in, nor one inside the text of a placeholder that closes its insertion (the
// start directory's). Only the command's
// own text stops the filling: an argument or path that spells "alias" leaves the later
// placeholders to be filled as if it were any other word.
std::string expandMainCommand(const std::string& commandTemplate, const CommandValues& values);

// The extra-tool commands as stored in the package, each with the extra-tool command's
// placeholders filled in from `values` by the rules above: the display form, and the run
// form that prefixes it with the extraction directory. Entry i of both lists comes from
// entry i of `storedCommands`. Prints nothing; cannot fail.
ExtraToolCommandList expandExtraToolCommands(const std::vector<std::string>& storedCommands,
                                             const CommandValues& values);

// The text a placeholder with this value is replaced by where it stands bare.
std::string placeholderText(PlaceholderValue value, const CommandValues& values);

// The handed-on arguments as "%argv%" fills them in bare: each one shell word, a blank
// between two, and one in front when a launcher option stood before the first.
std::string handedOnText(const HandedOnArguments& arguments);

// "-d" and the device value as one shell word, or nothing when the user gave none.
std::string deviceOptionText(const CommandValues& values);

// The run form of an expanded command: extractionDir as one shell word, "/", the text.
std::string runForm(const std::string& extractionDir, const std::string& commandText);
