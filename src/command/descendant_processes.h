#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "command/child_reaping.h"
#include "command/process_handle.h"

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

// What one walk found, each process held from the moment the walk saw it (see
// HeldProcess), so that a signal sent after the walk reaches it or nothing. `settled` is
// false when a child came to the ancestor while the walk went on (a process that keeps
// forking and leaving hands its child to the ancestor, the subreaper, at each step): an
// empty list then proves nothing. Children that ended and were reaped meanwhile leave it
// settled.
struct WalkResult {
  std::vector<HeldProcess> processes;
  bool settled;
};

// Whether /proc shows this process's own PID namespace: false in a namespace whose /proc
// is its parent's (unshare -p without a /proc of its own), where the pids /proc shows are
// not the pids this process signals, and no walk can be trusted.
bool procShowsOwnProcesses();

// The processes below one process, as the kernel lists each task's children
// (/proc/PID/task/TID/children): its children, their children and so on. Only that
// subtree is read, so the cost does not grow with other users' processes, and each
// process costs the same however many there are. A process in a session or process group
// of its own is found like any other; one whose parent has ended is found once it has
// been re-parented into the tree (the runner makes the stub a child subreaper for that).
// On a kernel without these lists, the parent each /proc/PID/stat records is used
// instead. A process forked while the walk goes on may be missed. Prints nothing; an
// unreadable /proc gives an empty list.
std::vector<pid_t> listDescendants(pid_t ancestor);

// The descendants of `ancestor` with their start times, for WalkScope::excluded.
std::vector<ProcessIdentity> identifyDescendants(pid_t ancestor);

// The processes of `scope`, outside the excluded ones and their subtrees. One that has
// ended counts while it waits for the ancestor to reap it, and one that is ending counts
// until it has ended, so the caller's wait collects them rather than leaving them behind.
// With `reaping` (the ancestor is this process, a subreaper), the children that have
// ended are reaped before the walk and every few processes during it, so that however
// fast the processes below fork and leave, this process holds only a few zombies.
// Prints nothing.
WalkResult walkScope(const WalkScope& scope, ShellReaping* reaping = nullptr);

// Sends `signalNumber` to every descendant of `ancestor`, each followed by SIGCONT unless
// the signal is SIGKILL: a stopped process acts on a signal only once it runs again. The
// number of processes signalled. Prints nothing: a process may end between the walk and
// its signal.
int signalDescendants(pid_t ancestor, int signalNumber);

// Sends `signalNumber` to each of `processes`, each followed by SIGCONT unless the signal
// is SIGKILL; a process that has ended since it was seen gets nothing, and nor does one
// whose pid has passed to another. The number of processes signalled; prints nothing.
int signalProcesses(const std::vector<HeldProcess>& processes, int signalNumber);

// How long freezeAndKill may try to stop everything before it kills what it has found.
struct FreezeLimits {
  timespec deadline;  // on CLOCK_MONOTONIC
  // The termination signal recorded when the freeze began (0: none): one recorded while
  // it runs ends the freezing at once. The caller lets these signals through meanwhile.
  int signalAtStart;
};

// What freezeAndKill did.
struct FreezeResult {
  bool allStopped;  // a walk found every process stopped; else the limits ended it
  int killed;       // processes sent SIGKILL
  int continued;    // processes it had stopped and sent SIGCONT, as it does not kill them
};

// Ends the processes of `scope` so that none can outrun it by forking: every process
// below the ancestor (but the excluded) is sent SIGSTOP as soon as a walk finds it, and
// walked again until a walk finds none still running (or one this process may not
// signal) while no child comes to the ancestor. A process that cannot take the SIGSTOP
// before it returns from the kernel (a vfork parent whose child is stopped) counts as
// stopped once the SIGSTOP waits for it: it can no longer fork. Then those of `scope`
// are sent SIGKILL. Past the deadline, or once a new termination signal is recorded, it
// stops freezing and kills those of `scope` the walks have found, stopped or not (SIGKILL
// ends even a vfork parent). Either way, every process it stopped and does not kill is
// sent SIGCONT before it returns. The children that end meanwhile are reaped through
// `reaping`. Prints nothing.
FreezeResult freezeAndKill(const WalkScope& scope, ShellReaping& reaping, const FreezeLimits& limits);
