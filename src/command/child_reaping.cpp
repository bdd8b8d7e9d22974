/*
 * Calls waitpid without blocking until no ended child remains, since several exits can merge into
 * one SIGCHLD.
 */
#include "command/child_reaping.h"

#include <sys/wait.h>

#include <cerrno>

ReapOutcome reapEndedChildren(ShellReaping& reaping) {
  for (;;) {
    int waitStatus = 0;
    const pid_t reaped = waitpid(-1, &waitStatus, WNOHANG);
    if (reaped > 0) {
      if (reaped == reaping.shell) {
        reaping.shellEnded = true;
        reaping.shellStatus = waitStatus;
      }
      continue;
    }
    // Zero means children exist but none has ended; ECHILD below means none exist.
    if (reaped == 0) {
      return ReapOutcome::CHILDREN_LEFT;
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == ECHILD ? ReapOutcome::NO_CHILDREN : ReapOutcome::FAILED;
  }
}
