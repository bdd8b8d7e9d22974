#pragma once

// Termination of a run by SIGTERM, SIGHUP, SIGINT or SIGQUIT.
//
// The contract the run sequence relies on:
// - installTerminationHandlers() is called once, first thing in a run. From then on
//   these four signals no longer end the process: their handlers only record the
//   signal, so the run can go back to the start directory and clean up as usual.
// - The run checks pendingTerminationSignal() between its phases, and long loops
//   (carving, extraction) poll it; once it is not 0 the run goes straight to its finish
//   and ends with 128 + that signal. Nothing else is undone or printed by this module.
// - While runShellCommand runs a command, SIGINT and SIGQUIT are ignored by the stub (an
//   interrupt typed at the terminal reaches the command through the foreground process
//   group, which the command shares with the stub; the stub lives on and returns the
//   command's status) and are not recorded. SIGTERM and SIGHUP are recorded and also sent
//   on, each followed by SIGCONT, to every process of the command that is still running:
//   in the stub's session all of them (the shell, the program it forked, their children,
//   one in a process group of its own), in a session of its own only one that uses the
//   directory the run removes (as told below). So a daemon the command detached on
//   purpose (setsid, working from elsewhere, nothing of that directory open or mapped) is
//   no process of the command: it gets no signal, is not killed after the grace, and the
//   finish does not wait for it. One that went off into a session of its own while it
//   still works from the directory, or holds a file of it, is one; the children of a
//   daemon are judged the same way, each by itself. The processes of a command are those
//   below the stub that were not already there (with their own descendants) when its
//   shell was started: a service an earlier command left running elsewhere is no process
//   of a later one. runShellCommand starts no command while a signal is pending: it
//   returns 128 + that signal instead.
// - A command is over only when the shell and everything it started that uses the
//   directory the run removes have ended: the stub is a child subreaper, so a process
//   whose parent ends is re-parented to it and found by a walk of the stub's own subtree.
//   That directory is the work directory when it is the run's own, else the extraction
//   directory. A process uses it when its working or root directory, its program, a file
//   it holds open or has mapped lies there, or when /proc will not say (permission
//   refused, a path longer than PATH_MAX): where it cannot be told, it counts. What is
//   still running once the shell has ended by itself is waited for only while it uses
//   that directory: it gets 10 seconds to end on its own, then SIGTERM. A daemon started
//   elsewhere on purpose is left alone. From a SIGTERM, or from the signal sent on, the
//   processes have a grace of 10 seconds; then they are frozen (SIGSTOP to each one found,
//   until a walk finds none running, so one that keeps forking cannot outrun it) and sent
//   SIGKILL. The freeze stops everything below the stub, since what a process uses is only
//   told for sure once none can move; what is no process of the command (a detached
//   daemon, a service elsewhere) is sent SIGCONT then and runs on. A process that cannot
//   take the SIGSTOP before it leaves the kernel (a vfork parent whose child is stopped)
//   counts as stopped once the SIGSTOP waits for it, as it can no longer fork. The freeze
//   is bounded by time, 2 seconds: past them, or once a termination signal is recorded
//   that was not when it began (these signals are let through while it runs), it kills
//   what it has found of the command as it is, stopped or not (SIGKILL ends a vfork
//   parent too). Whatever the freeze stopped and does not kill gets SIGCONT before it
//   returns, whatever ended it; every other signal is held back meanwhile, so one whose
//   default action ends or stops the stub (SIGUSR1, SIGALRM, SIGXCPU, SIGTSTP) takes effect
//   only after that. Only a SIGKILL or SIGSTOP of the stub itself during those seconds
//   leaves them stopped (until a SIGCONT of the stub, for SIGSTOP). A process whose first
//   thread has ended while others run on, which /proc shows as a zombie, is judged by a
//   thread that runs: stopped, waited for and killed like any other. No walk is taken to
//   show that nothing is left while children keep coming to the stub. So the finish
//   (return, removal, status) never runs while a process of the command still runs from
//   that directory, and one that ignores SIGTERM holds it up no longer than the grace.
//   The status is the shell's all the same, whichever stage reaped the shell.
// - While a command runs the stub reaps its children all the time: at every wake, before
//   each walk and each freezing walk and every few processes within them. Each exited
//   parent of a process that forks and leaves becomes a zombie of the stub, the subreaper,
//   and holds its PID (in every PID namespace above too) until reaped; so however fast a
//   process forks and leaves, the stub holds only a few zombies, also beside a process
//   whose lists of files or mappings are as long as the kernel allows. A stub that is
//   stopped (SIGSTOP, or SIGTSTP from the terminal) reaps nothing until it is continued:
//   what is orphaned and ends meanwhile piles up as its zombies, and is reaped at once
//   when it runs again. It stops being a
//   subreaper when the command is over. Every signal to the command's processes goes to a
//   process held from the moment a walk saw it (a pidfd; where none can be had, as with a
//   low RLIMIT_NOFILE, its start time, checked again right before the signal), so none
//   reaches a process that was given the PID of one that ended meanwhile.
// - Bounds: what the stub may not signal (a set-user-ID program that a stub which is not
//   root started) survives the SIGKILL; 10 seconds after it the wait gives up with a
//   message and the finish runs with it still there. So may a process that forks and
//   leaves faster than the stub can follow it, which takes a stub slowed down many times
//   (under valgrind): it is stopped only by a SIGSTOP that lands within its next fork.
//   Where /proc shows another PID namespace than the stub's (unshare -p without a /proc
//   of its own) no walk can be trusted: the signal goes to the shell alone, SIGKILL to it
//   after the grace, and the command is over when the shell is; what it left running is
//   not found (where the stub is the namespace's first process, its own end ends all of
//   that).
// - A signal the stub inherited as ignored (nohup, a background job of a script) stays
//   ignored, for the stub and for the commands it runs.
// - The first signal recorded is the one that counts; later ones change nothing, and the
//   processes of a command are sent at most one signal (with its SIGCONT) before the
//   SIGSTOP and SIGKILL of the freeze.
// - SIGPIPE does not end the stub either: a write to a reader that has gone away fails
//   and the run goes on. Nor does SIGXFSZ: a write past the file size limit (ulimit -f)
//   fails with EFBIG and is reported like a full disk, and the run cleans up. The
//   commands start with the default action for both, or with one ignored when the stub
//   was started so.

// Installs the recording handlers. 0, or -1 after writing a message when the system
// refused a handler.
int installTerminationHandlers();

// The first termination signal recorded since the handlers were installed, or 0.
// Async-signal-safe and cheap enough to poll per block copied.
int pendingTerminationSignal();
