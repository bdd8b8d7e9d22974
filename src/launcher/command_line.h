#pragma once

#include <string>

#include "command/command_values.h"
#include "launcher/launch_options.h"

// The base name of argv[0]: after the last '/', then after the last '\\', then without
// its last extension (a leading '.' alone is dropped).
std::string programBaseName(const std::string& argv0);

// Fills `options` and appends the handed-on arguments, as they were given, to `handedOn`.
// 0, or -1 after a "-E- " message on standard error.
int parseCommandLine(int argc, const char* const* argv, HandedOnArguments& handedOn, LaunchOptions& options);

// What the commands' placeholders are filled with: the handed-on arguments, the start
// directory and device from `options`, and `extractionDir`.
CommandValues commandValues(const HandedOnArguments& handedOn, const LaunchOptions& options,
                            const std::string& extractionDir);
