#include "common/termination.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "common/messages.h"

namespace {

volatile sig_atomic_t pendingSignal = 0;

const int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Only records: passing the signal on to a running command takes a walk through /proc,
// which the runner does outside the handler.
extern "C" void recordTerminationSignal(int signalNumber) {
  if (pendingSignal == 0) {
    pendingSignal = signalNumber;
  }
}

// Caught rather than ignored, so the commands still start with the default action.
extern "C" void passOverFailedWrite(int) {}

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
  // A reader that went away would otherwise end the run at its next message, and a write
  // past the file size limit at that write, before its clean-up; the write fails instead.
  for (int signalNumber : {SIGPIPE, SIGXFSZ}) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction pass;
    std::memset(&pass, 0, sizeof pass);
    pass.sa_handler = passOverFailedWrite;
    pass.sa_flags = SA_RESTART;
    sigemptyset(&pass.sa_mask);
    if (sigaction(signalNumber, &pass, nullptr) != 0) {
      printError("Failed to install signal handler: %s\n", std::strerror(errno));
      return -1;
    }
  }
  return 0;
}

int pendingTerminationSignal() {
  return pendingSignal;
}
