#pragma once

#include <string>
#include <vector>

#include "command/extra_tool_command_list.h"

// The main command expanded ("%argv%", then "%current-dir%" from `startDir`, then
// "%ca-bundle.crt%"), without prefix. Prints nothing; cannot fail.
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
// plain replacement. A placeholder name inside an inserted start directory is
// never filled in, nor one inside the replacement that put it there. Only the command's
// own text stops the filling: an argument or path that spells "alias" leaves the later
// placeholders to be filled as if it were any other word.
std::string expandMainCommand(const std::string& commandTemplate, const std::string& passThroughArgs,
                              const std::string& startDir, const std::string& extractionDir);

// The extra-tool commands as stored in the package, each with "%device%" filled in from
// `deviceOption` by the rules above (the only placeholder they expand): the display form,
// and the run form that prefixes it with the extraction directory. Entry i of both lists
// comes from entry i of `storedCommands`. Prints nothing; cannot fail.
ExtraToolCommandList expandExtraToolCommands(const std::vector<std::string>& storedCommands,
                                             const std::string& deviceOption, const std::string& extractionDir);

// The run form of an expanded command: extractionDir as one shell word, "/", the text.
std::string runForm(const std::string& extractionDir, const std::string& commandText);
