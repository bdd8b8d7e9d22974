#pragma once

#include <string>

#include "launcher/launch_options.h"

// The main command expanded ("%argv%", then "%current-dir%", then "%ca-bundle.crt%"),
// without prefix. Also rewrites every entry of extraToolCommandList.commands into its run
// form ("%device%" expanded) and appends its display form to displayCommands.
// Called once per run; prints nothing; cannot fail.
std::string expandCommandTemplates(const std::string& commandTemplate, const std::string& passThroughArgs,
                                   const LaunchOptions& options, const std::string& extractionDir);

// The run form of an expanded command: extractionDir as one shell word, "/", the text.
std::string runForm(const std::string& extractionDir, const std::string& commandText);
