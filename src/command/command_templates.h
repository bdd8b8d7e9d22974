#pragma once

#include <string>

#include "launcher/launch_options.h"

// The main command expanded ("%argv%", then "%current-dir%", then "%ca-bundle.crt%"),
// without prefix. Also rewrites every entry of extraToolCommandList.commands into its run
// form ("%device%" expanded) and appends its display form to displayCommands.
// Called once per run; prints nothing; cannot fail.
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
// never filled in, nor one inside the replacement that put it there.
std::string expandCommandTemplates(const std::string& commandTemplate, const std::string& passThroughArgs,
                                   const LaunchOptions& options, const std::string& extractionDir);

// The run form of an expanded command: extractionDir as one shell word, "/", the text.
std::string runForm(const std::string& extractionDir, const std::string& commandText);
