#pragma once

#include <sys/types.h>

// Termination of a run by SIGTERM, SIGHUP, SIGINT or SIGQUIT.
//
// The contract the run sequence relies on:
// - installTerminationHandlers() is called once, first thing in a run. From then on
//   these four signals no longer end the process: their handlers only record the
//   signal, so the run can go back to the start directory and clean up as usual.
// - The run checks pendingTerminationSignal() between its phases, and long loops
//   (carving, extraction) poll it; once it is not 0 the run goes straight to its finish
//   and ends with 128 + that signal. Nothing else is undone or printed by this module.
// - While runShellCommand waits for a command, SIGINT and SIGQUIT are ignored by the
//   stub (an interrupt typed at the terminal reaches the command through the
//   foreground process group; the stub lives on and returns the command's status) and
//   are not recorded. SIGTERM and SIGHUP are recorded and also sent on to the command's
//   shell; the stub keeps waiting for it to end. runShellCommand starts no command while
//   a signal is pending: it returns 128 + that signal instead.
// - A signal the stub inherited as ignored (nohup, a background job of a script) stays
//   ignored, for the stub and for the commands it runs.
// - The first signal recorded is the one that counts; later ones change nothing.
// - SIGPIPE does not end the stub either: a write to a reader that has gone away fails
//   and the run goes on. The commands start with the default action for it, or with it
//   ignored when the stub was started so.
// - The signal is sent to the shell the stub started, not to its process group: a
//   compound command line whose shell does not replace itself with the program leaves
//   the program to the shell's own handling.

// Installs the recording handlers. 0, or -1 after writing a message when the system
// refused a handler.
int installTerminationHandlers();

// The first termination signal recorded since the handlers were installed, or 0.
// Async-signal-safe and cheap enough to poll per block copied.
int pendingTerminationSignal();

// Makes `child` the process SIGTERM and SIGHUP are sent on to; 0 stops the sending.
// The runner calls it with these signals blocked.
void forwardTerminationTo(pid_t child);
