#pragma once

#include <sys/types.h>

#include <string>

// What /proc says about one process. Every operation here prints nothing: a process may
// end at any moment, and a caller asks again rather than report it.

// "/proc/<pid>/<entry>".
std::string procPath(pid_t pid, const char* entry);

// Whether `name` is a /proc entry of a process or task: digits only.
bool isProcessName(const char* name);

// Reads a whole /proc file into `text`: 0, or the error number of the open or a read.
int readProcFile(const char* path, std::string& text);

// The fields of /proc/<pid>/stat the walks use.
struct ProcessStat {
  char state;       // R, S, D, T, t, Z, X, ...
  pid_t parent;
  // In clock ticks since boot: tells the process apart from a later one given its pid,
  // unless both started within the same tick.
  unsigned long long startTime;
};

// true with `stat` filled; false once the process has gone (or its line cannot be read).
bool readProcessStat(pid_t pid, ProcessStat& stat);

// Whether a SIGSTOP waits to be taken by the process (in its own or its threads' shared
// pending set): one that is in the kernel, such as a vfork parent waiting for a stopped
// child, takes it only once it returns, so until then it cannot run, and it stops before
// it can fork again. false when it has gone.
bool stopIsPending(pid_t pid);
