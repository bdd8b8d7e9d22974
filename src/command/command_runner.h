#pragma once

#include <string>

#include "launcher/launch_options.h"
#include "package/package_info.h"

// The directory a run removes at its end, whose processes a command may not leave
// running: the work directory holding `extractionDir` when that is the run's own, else
// the extraction directory alone.
std::string removedDirectory(const std::string& extractionDir, const LaunchOptions& options);

// setenv with overwrite: 0 or -1.
int setEnvVar(const std::string& name, const std::string& value);

// Runs `commandLine` with /bin/sh -c, sharing the stub's streams, directory, process group
// and environment, and waits until the shell and every process it started have ended:
// SIGINT and SIGQUIT are ignored in the stub meanwhile, SIGTERM and SIGHUP are sent on to
// all of those processes, and what outlives the shell using `removedDir` (the directory
// the run removes; empty: every process counts) is ended (see termination.h). An
// inherited ignored SIGCHLD is at its default action for the command. Standard output is
// flushed first. The shell's exit code 0..255, 128 + N for a shell ended by signal N, or
// -1 after a message when the shell could not be started (with a hint when the command
// line is over the system's limit) or waited for. While a termination signal N is
// pending nothing is started and the result is 128 + N. The wait takes in every child of
// the process, so the caller has no children of its own while a command runs.
int runShellCommand(const std::string& commandLine, const std::string& removedDir);

// Expands the templates and runs the main command's run form; prints nothing.
int runMainCommand(const PackageInfo& info, const std::string& passThroughArgs, const std::string& extractionDir,
                   const LaunchOptions& options);

// Announces ("\n-I- Executing cmd : %s\n") and runs every extra-tool command in order,
// whatever the results before it; the result of the last one (0 for an empty list).
// Once a termination signal N is pending no further command is announced or run, and
// the result is 128 + N. `removedDir` as for runShellCommand.
int runExtraToolCommands(const std::string& removedDir);
