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
  char state;       // R, S, D, T, t, Z, X, ...: the first thread's
  pid_t parent;
  // In clock ticks since boot: tells the process apart from a later one given its pid,
  // unless both started within the same tick.
  unsigned long long startTime;
  long threads;     // those that have not ended, and the first thread until it is reaped
};

// true with `stat` filled; false once the process has gone (or its line cannot be read).
bool readProcessStat(pid_t pid, ProcessStat& stat);

// A thread of a process whose first thread has ended while others run on: /proc/<pid>
// shows such a process as a zombie, with no working directory, open files or mappings,
// which only the other threads' entries show.
struct LiveThread {
  std::string entry;  // "task/<tid>/", to put before an entry name for procPath
  char state = 0;
};

// true with `thread` filled when `stat`, read just now, shows the first thread ended
// while other threads are counted, and one of them has not ended; else false (a process
// that has ended, or has not, as /proc/<pid> shows it).
bool findLiveThread(pid_t pid, const ProcessStat& stat, LiveThread& thread);

// Whether a SIGSTOP waits to be taken by the process (in its own or its threads' shared
// pending set): one that is in the kernel, such as a vfork parent waiting for a stopped
// child, takes it only once it returns, so until then it cannot run, and it stops before
// it can fork again. false when it has gone.
bool stopIsPending(pid_t pid);
