#pragma once

#include <string>
#include <vector>

#include "command/command_values.h"
#include "command/extra_tool_command_list.h"

// setenv with overwrite: 0 or -1.
int setEnvVar(const std::string& name, const std::string& value);

// Runs `commandLine` with /bin/sh -c, sharing the stub's streams, process group and
// environment, and waits until the shell and every process it started have ended:
// SIGINT and SIGQUIT are ignored in the stub meanwhile, SIGTERM and SIGHUP are sent on to
// all of those processes but a daemon in a session of its own away from `removedDir`,
// and what outlives the shell using `removedDir` (the directory
// the run removes; empty: every process counts) is ended (see termination.h). An
// inherited ignored SIGCHLD is at its default action for the command. Standard output is
// flushed first. The shell starts in `startIn`, a directory descriptor (an O_PATH one
// will do), or in the stub's own current directory for CURRENT_DIRECTORY; the stub's own
// stays as it is. The shell's exit code 0..255, 128 + N for a shell ended by signal N, or
// -1 after a message when the shell could not be started (with a hint when the command
// line is over the system's limit) or waited for. While a termination signal N is
// pending nothing is started and the result is 128 + N. The wait takes in every child of
// the process, so the caller has no children of its own while a command runs.
constexpr int CURRENT_DIRECTORY = -1;
int runShellCommand(const std::string& commandLine, const std::string& removedDir, int startIn = CURRENT_DIRECTORY);

// Expands the main command's template from `values` and runs its run form; prints
// nothing. `removedDir` and `startIn` as for runShellCommand.
int runMainCommand(const std::string& commandTemplate, const CommandValues& values, const std::string& removedDir,
                   int startIn = CURRENT_DIRECTORY);

// Announces ("\n-I- Executing cmd : %s\n", the display form) and runs the run form of
// every extra-tool command of `list` in order, whatever the results before it; the
// result of the last one (0 for an empty list).
// Once a termination signal N is pending no further command is announced or run, and
// the result is 128 + N. `removedDir` and `startIn` as for runShellCommand.
int runAnnouncedCommands(const ExtraToolCommandList& list, const std::string& removedDir,
                         int startIn = CURRENT_DIRECTORY);

// Expands the package's stored extra-tool commands from `values` and runs them as
// runAnnouncedCommands does, with its result.
int runExtraToolCommands(const std::vector<std::string>& storedCommands, const CommandValues& values,
                         const std::string& removedDir, int startIn = CURRENT_DIRECTORY);
