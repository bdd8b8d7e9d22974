#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The processes below one process, as /proc shows them at the moment of the call: its
// children, their children and so on, found by the parent each process records. A process
// in a session or process group of its own is found like any other; one whose parent has
// ended is found once it has been re-parented into the tree (the runner makes the stub a
// child subreaper for that). A process forked while the walk goes on may be missed.
// Prints nothing; an unreadable /proc gives an empty list.
std::vector<pid_t> listDescendants(pid_t ancestor);

// Sends `signalNumber` to every descendant of `ancestor`, each followed by SIGCONT unless
// the signal is SIGKILL: a stopped process acts on a signal only once it runs again. The
// number of processes signalled. Prints nothing: a process may end between the walk and
// its signal.
int signalDescendants(pid_t ancestor, int signalNumber);

// The descendants of `ancestor` that run a program from `dir` or below it, or stand in it
// (their working directory, as /proc shows both). Prints nothing.
std::vector<pid_t> descendantsUsing(pid_t ancestor, const std::string& dir);

// Sends `signalNumber` to each of `processes`, each followed by SIGCONT unless the signal
// is SIGKILL. The number of processes signalled; prints nothing.
int signalProcesses(const std::vector<pid_t>& processes, int signalNumber);
