#pragma once

#include <string>

#include "launcher/launch_options.h"
#include "package/package_info.h"

// setenv with overwrite: 0 or -1.
int setEnvVar(const std::string& name, const std::string& value);

// Runs `commandLine` with /bin/sh -c, sharing the stub's streams, directory and
// environment, with SIGINT and SIGQUIT ignored in the stub while it waits and SIGTERM and
// SIGHUP sent on to the shell (see termination.h), and an inherited ignored SIGCHLD at
// its default action, for the stub and the command. Standard output is flushed first.
// The command's exit code 0..255, 128 + N for a command ended by signal N, or -1 after a
// message when the shell could not be started or waited for. While a termination signal
// N is pending nothing is started and the result is 128 + N.
int runShellCommand(const std::string& commandLine);

// Expands the templates and runs the main command's run form; prints nothing.
int runMainCommand(const PackageInfo& info, const std::string& passThroughArgs, const std::string& extractionDir,
                   const LaunchOptions& options);

// Announces ("\n-I- Executing cmd : %s\n") and runs every extra-tool command in order,
// whatever the results before it; the result of the last one (0 for an empty list).
// Once a termination signal N is pending no further command is announced or run, and
// the result is 128 + N.
int runExtraToolCommands();
