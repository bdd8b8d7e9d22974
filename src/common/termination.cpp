#include "common/termination.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include "common/messages.h"

namespace {

volatile sig_atomic_t pendingSignal = 0;
// pid_t is an int on Linux, so it fits a sig_atomic_t.
volatile sig_atomic_t forwardTarget = 0;

const int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

extern "C" void recordTerminationSignal(int signalNumber) {
  const int savedErrno = errno;
  if (pendingSignal == 0) {
    pendingSignal = signalNumber;
  }
  if ((signalNumber == SIGTERM || signalNumber == SIGHUP) && forwardTarget > 0) {
    (void)kill(static_cast<pid_t>(forwardTarget), signalNumber);  // the child may just have ended
  }
  errno = savedErrno;
}

}  // namespace

int installTerminationHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = recordTerminationSignal;
  // Restarted calls keep the copy loops free of EINTR; the loops poll instead.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : TERMINATION_SIGNALS) {
    (void)sigaddset(&action.sa_mask, signalNumber);
  }
  for (int signalNumber : TERMINATION_SIGNALS) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0) {
      printError("Failed to install signal handler: %s\n", std::strerror(errno));
      return -1;
    }
    if (previous.sa_handler == SIG_IGN) {
      continue;
    }
    if (sigaction(signalNumber, &action, nullptr) != 0) {
      printError("Failed to install signal handler: %s\n", std::strerror(errno));
      return -1;
    }
  }
  return 0;
}

int pendingTerminationSignal() {
  return pendingSignal;
}

void forwardTerminationTo(pid_t child) {
  forwardTarget = child;
}
