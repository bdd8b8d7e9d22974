#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A process as a walk saw it. The start time (in clock ticks since boot, as /proc shows
// it) tells it apart from a later process that was given the same pid.
struct ProcessIdentity {
  pid_t pid;
  unsigned long long startTime;
};

// Which processes below `ancestor` a walk looks at.
struct WalkScope {
  pid_t ancestor;
  // Empty: every descendant. Else only those that use this directory or what lies below
  // it: their working or root directory, their program, a file they hold open or have
  // mapped. A link this process may not read counts as one that uses it.
  std::string dir;
  // Processes that were descendants before the command at hand started: they and
  // everything below them are no part of it.
  std::vector<ProcessIdentity> excluded;
  // Empty: the session a process is in makes no difference. Else a process in a session
  // other than the ancestor's (one that called setsid, as a daemon does) counts only when
  // it uses this directory, in the sense of `dir`: a daemon started elsewhere on purpose
  // is left out, one that went off into a session of its own while it still works from
  // the directory is not.
  std::string otherSessionDir;
};

// What one walk found. `settled` is false when the ancestor's own children changed while
// the walk went on (a process that keeps forking and leaving hands its child to the
// ancestor, the subreaper, at each step): an empty list then proves nothing.
struct WalkResult {
  std::vector<pid_t> processes;
  bool settled;
};

// Whether /proc shows this process's own PID namespace: false in a namespace whose /proc
// is its parent's (unshare -p without a /proc of its own), where the pids /proc shows are
// not the pids this process signals, and no walk can be trusted.
bool procShowsOwnProcesses();

// The processes below one process, as the kernel lists each task's children
// (/proc/PID/task/TID/children): its children, their children and so on. Only that
// subtree is read, so the cost does not grow with other users' processes. A process in a
// session or process group of its own is found like any other; one whose parent has ended
// is found once it has been re-parented into the tree (the runner makes the stub a child
// subreaper for that). On a kernel without these lists, the parent each /proc/PID/stat
// records is used instead. A process forked while the walk goes on may be missed.
// Prints nothing; an unreadable /proc gives an empty list.
std::vector<pid_t> listDescendants(pid_t ancestor);

// The descendants of `ancestor` with their start times, for WalkScope::excluded.
std::vector<ProcessIdentity> identifyDescendants(pid_t ancestor);

// The processes of `scope`, outside the excluded ones and their subtrees. One that has
// ended counts while it waits for the ancestor to reap it, and one that is ending counts
// until it has ended, so the caller's wait collects them rather than leaving them behind.
// Prints nothing.
WalkResult walkScope(const WalkScope& scope);

// Sends `signalNumber` to every descendant of `ancestor`, each followed by SIGCONT unless
// the signal is SIGKILL: a stopped process acts on a signal only once it runs again. The
// number of processes signalled. Prints nothing: a process may end between the walk and
// its signal.
int signalDescendants(pid_t ancestor, int signalNumber);

// Sends `signalNumber` to each of `processes`, each followed by SIGCONT unless the signal
// is SIGKILL. The number of processes signalled; prints nothing.
int signalProcesses(const std::vector<pid_t>& processes, int signalNumber);

// Ends the processes of `scope` so that none can outrun it by forking: every process
// below the ancestor (but the excluded) is sent SIGSTOP as soon as a walk finds it, and
// walked again until a walk finds none still running (or one this process may not
// signal) while the ancestor's children stay the same; then those of `scope` are sent
// SIGKILL, and the others this call stopped SIGCONT. Gives up the freezing after a
// bounded number of walks and kills what the last one found. The number of processes
// sent SIGKILL; prints nothing.
int freezeAndKill(const WalkScope& scope);
