#pragma once

#include <sys/types.h>

// The one place where the stub's children are reaped while it waits for a command. The
// stub is a child subreaper then: every process of the command whose parent ends becomes
// its child, and so does, in the end, every exited parent of a process that forks and
// leaves. A zombie holds its PID, in this PID namespace and in every one above it, until
// it is reaped; one left unreaped while the stub walks, freezes or kills would let such a
// process fill the machine's PID space. So every stage of the wait reaps through here,
// and the shell's status is kept by whichever stage happens to reap it.
struct ShellReaping {
  pid_t shell = 0;        // the command's shell, once started
  bool shellEnded = false;
  int shellStatus = 0;    // its wait status, once ended
};

enum class ReapOutcome {
  CHILDREN_LEFT,  // every child that had ended was reaped; others still run
  NO_CHILDREN,    // no child is left at all
  FAILED,         // waitpid failed otherwise; errno says why
};

// Reaps, without waiting, every child that has ended, recording the shell's status in
// `reaping` when it is among them. Prints nothing: the wait reports FAILED.
ReapOutcome reapEndedChildren(ShellReaping& reaping);
