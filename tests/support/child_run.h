#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "support/process.h"

// A function run in a forked child of the test, for what changes the whole process (its
// signal handling, directory, umask, user or mount namespace). Its standard output and
// error go to anonymous files, read once it has ended; its standard input is the test's.
struct RunningChild {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
};

// Forks and runs `body` in the child, SIGINT and SIGQUIT at their defaults and, with
// `ownProcessGroup`, leading a process group of its own; the child exits with what `body`
// returned (its low eight bits). pid -1, and a test failure, when it cannot start.
RunningChild startInChild(const std::function<int()>& body, bool ownProcessGroup = false);

// Waits for the child to end: its exit code or the signal that ended it, and all it wrote.
// Closes the files; call it once for every child started.
ProcessResult finishChild(RunningChild& child);

// startInChild, then finishChild.
ProcessResult runInChild(const std::function<int()>& body);

// A file with no name for a child to write to and the test to read back after: -1, and a
// test failure, when it cannot be made. The descriptor is inherited across fork.
int anonymousFile(const char* name);

// Everything in the anonymous file `fd` from its start; closes it.
std::string readAnonymousFile(int fd);
