#pragma once

#include <string>

#include "command/command_values.h"
#include "launcher/launch_options.h"

// The base name of argv[0]: after the last '/', then after the last '\\', then without
// its last extension (a leading '.' alone is dropped).
std::string programBaseName(const std::string& argv0);

// Fills `options` and appends the handed-on arguments, as they were given, to `handedOn`.
// The stub's own options are those of STUB_OPTIONS (stub_options.h), "--sfx-extract-dir=DIR"
// standing for "--sfx-extract-dir DIR"; any other argument that begins with "--sfx-" is
// refused.
//  0: parsed.
// -1: a missing value or an unknown "--sfx-" word (named, with the options there are),
//     which stop the scan there, or --sfx-extract-only without --sfx-extract-dir; one
//     "-E- " line on standard error. What the scan set before stays.
int parseCommandLine(int argc, const char* const* argv, HandedOnArguments& handedOn, LaunchOptions& options);

// What the commands' placeholders are filled with: the handed-on arguments, the start
// directory and device from `options`, and `extractionDir`.
CommandValues commandValues(const HandedOnArguments& handedOn, const LaunchOptions& options,
                            const std::string& extractionDir);
