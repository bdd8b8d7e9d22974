#pragma once

// The exit statuses of a run. A run ends with the status of the last command it ran,
// with 0 after an extract-only run, or with one of these.

// The stub itself failed before a command ran: the command line, the working or
// extraction directory, or the package could not be dealt with.
constexpr int STUB_FAILURE = 252;

// The extraction directory could not be entered; the run ends right after extraction.
constexpr int CANNOT_ENTER_STATUS = 255;

// The return to the start directory failed at the end. It outranks every other status,
// that of a termination signal included.
constexpr int RETURN_FAILURE = 1;

// 128 + N: a command's shell ended by signal N, or the run was asked to end by the
// termination signal N; the shell reports a child killed by a signal the same way.
constexpr int SIGNAL_STATUS_BASE = 128;

// The shell's status for a program it found but could not execute; the run then says
// why that may be.
constexpr int COMMAND_NOT_EXECUTABLE = 126;

// A shell that could not be started or waited for: the runner's -1, which the process
// hands on as 255.
