#pragma once

#include <string>

#include "launcher/launch_options.h"
#include "package/package_info.h"

// setenv with overwrite: 0 or -1.
int setEnvVar(const std::string& name, const std::string& value);

// Runs `commandLine` with /bin/sh -c, sharing the stub's streams, directory and
// environment, with SIGINT and SIGQUIT ignored in the stub while it waits.
// The command's exit code 0..255, 128 + N for a command ended by signal N, or -1 when
// the shell could not be started or waited for.
int runShellCommand(const std::string& commandLine);

// Expands the templates and runs the main command's run form; prints nothing.
int runMainCommand(const PackageInfo& info, const std::string& passThroughArgs, const std::string& extractionDir,
                   const LaunchOptions& options);

// Announces ("\n-I- Executing cmd : %s\n") and runs every extra-tool command in order;
// the result of the last one (0 for an empty list).
int runExtraToolCommands();
