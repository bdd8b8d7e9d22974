#pragma once

#include <sys/types.h>

#include "common/owned_descriptor.h"

// A process held from the moment a walk saw it, so that a signal meant for it reaches it
// or nothing: its pid may pass to an unrelated process as soon as it has ended and been
// reaped, by its own parent, at any time. A pidfd refers to the process itself; where the
// kernel has none (before 5.3, or a seccomp filter refuses it), or no descriptor is free
// for one, the start time stands in, checked again right before each signal, which
// narrows the gap to that check but cannot close it.
struct HeldProcess {
  pid_t pid = 0;
  unsigned long long startTime = 0;  // as /proc/PID/stat shows it
  OwnedDescriptor pidfd;             // fd -1: held by the start time alone
};

// The lowest descriptor number a pidfd may not take: a few below RLIMIT_NOFILE, so that a
// walk holding a pidfd for each of many processes keeps descriptors free for its own
// reads of /proc. Read once per walk, since the limit may change between runs.
int pidfdCeiling();

// A pidfd for `pid`, or one holding -1: the kernel has none, or the descriptor would be
// at or above `ceiling` (then it is closed again), or the process has gone. It refers to
// whatever process had the pid at the call; the caller checks afterwards that this is
// the one it meant. Prints nothing.
OwnedDescriptor openPidfd(pid_t pid, int ceiling);

enum class SignalOutcome {
  SENT,
  GONE,     // the process has ended and been reaped (or, held by its start time, its
            // pid now names another process): nothing was sent
  REFUSED,  // this process may not signal it
};

// Sends `signalNumber` (0: none, only the checks) to the held process: by its pidfd, or
// by its pid once /proc shows the same start time. Prints nothing.
SignalOutcome signalHeldProcess(const HeldProcess& process, int signalNumber);

// Whether the held process still has its pid: it runs, or has ended and waits to be
// reaped; either way no other process can have been given the pid.
bool stillHoldsPid(const HeldProcess& process);
