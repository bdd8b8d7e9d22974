#include "command/command_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command/command_templates.h"
#include "command/extra_tool_command_list.h"
#include "common/messages.h"
#include "common/termination.h"

extern char** environ;

namespace {

const char SHELL_PATH[] = "/bin/sh";
const int SIGNAL_STATUS_BASE = 128;

void addTerminationSignals(sigset_t& set) {
  (void)sigaddset(&set, SIGTERM);
  (void)sigaddset(&set, SIGHUP);
  (void)sigaddset(&set, SIGINT);
  (void)sigaddset(&set, SIGQUIT);
}

bool isIgnored(int signalNumber) {
  struct sigaction current;
  return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The status the caller sees for a finished shell.
int commandResult(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    return WEXITSTATUS(waitStatus);
  }
  if (WIFSIGNALED(waitStatus)) {
    // A tool killed half-way must not look like a success.
    return SIGNAL_STATUS_BASE + WTERMSIG(waitStatus);
  }
  return -1;
}

// Starts the shell; 0 with `child` set, or the error number.
int spawnShell(const std::string& commandLine, const sigset_t& originalMask, bool interruptWasIgnored,
               bool quitWasIgnored, pid_t& child) {
  posix_spawnattr_t attributes;
  int error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    return error;
  }
  // The command gets the signal state the stub was started with: the caller's mask,
  // and default actions except where the stub itself was started with a signal ignored.
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!interruptWasIgnored) {
    (void)sigaddset(&defaults, SIGINT);
  }
  if (!quitWasIgnored) {
    (void)sigaddset(&defaults, SIGQUIT);
  }
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    if (!isIgnored(signalNumber)) {
      (void)sigaddset(&defaults, signalNumber);
    }
  }
  error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) {
    error = posix_spawnattr_setsigmask(&attributes, &originalMask);
  }
  if (error == 0) {
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (error == 0) {
    std::string line = commandLine;
    char shellName[] = "sh";
    char option[] = "-c";
    char endOfOptions[] = "--";
    char* arguments[] = {shellName, option, endOfOptions, &line[0], nullptr};
    error = posix_spawn(&child, SHELL_PATH, nullptr, &attributes, arguments, environ);
  }
  (void)posix_spawnattr_destroy(&attributes);  // nothing to do about a failure here
  return error;
}

}  // namespace

int setEnvVar(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : -1;
}

int runShellCommand(const std::string& commandLine) {
  flushOutput();

  sigset_t terminationSignals;
  sigemptyset(&terminationSignals);
  addTerminationSignals(terminationSignals);
  sigset_t originalMask;
  // Held back from the check until the child is known, so a SIGTERM in between is
  // either seen here or sent on to the child, never lost.
  (void)sigprocmask(SIG_BLOCK, &terminationSignals, &originalMask);  // cannot fail with valid arguments

  const int pending = pendingTerminationSignal();
  if (pending != 0) {
    (void)sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    return SIGNAL_STATUS_BASE + pending;
  }

  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previousInterrupt, previousQuit;
  (void)sigaction(SIGINT, &ignore, &previousInterrupt);
  (void)sigaction(SIGQUIT, &ignore, &previousQuit);
  // An ignored SIGCHLD, inherited through exec, has the kernel reap the shell itself and
  // leaves no status to wait for. The command gets the default action with it.
  struct sigaction previousChild;
  const bool childSignalWasIgnored =
      sigaction(SIGCHLD, nullptr, &previousChild) == 0 && previousChild.sa_handler == SIG_IGN;
  if (childSignalWasIgnored) {
    struct sigaction byDefault = ignore;
    byDefault.sa_handler = SIG_DFL;
    (void)sigaction(SIGCHLD, &byDefault, nullptr);
  }

  pid_t child = 0;
  const int spawnError = spawnShell(commandLine, originalMask, previousInterrupt.sa_handler == SIG_IGN,
                                    previousQuit.sa_handler == SIG_IGN, child);
  int result = -1;
  if (spawnError != 0) {
    printError("Failed to start %s: %s\n", SHELL_PATH, std::strerror(spawnError));
  } else {
    forwardTerminationTo(child);
    (void)sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    int waitStatus = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &waitStatus, 0);
    } while (waited < 0 && errno == EINTR);
    (void)sigprocmask(SIG_BLOCK, &terminationSignals, nullptr);
    forwardTerminationTo(0);
    if (waited == child) {
      result = commandResult(waitStatus);
    } else {
      printError("Failed to wait for %s: %s\n", SHELL_PATH, std::strerror(errno));
    }
  }

  (void)sigaction(SIGINT, &previousInterrupt, nullptr);
  (void)sigaction(SIGQUIT, &previousQuit, nullptr);
  if (childSignalWasIgnored) {
    (void)sigaction(SIGCHLD, &previousChild, nullptr);
  }
  (void)sigprocmask(SIG_SETMASK, &originalMask, nullptr);
  return result;
}

int runMainCommand(const PackageInfo& info, const std::string& passThroughArgs, const std::string& extractionDir,
                   const LaunchOptions& options) {
  const std::string text = expandCommandTemplates(info.commandTemplate, passThroughArgs, options, extractionDir);
  return runShellCommand(runForm(extractionDir, text));
}

int runExtraToolCommands() {
  int result = 0;
  const ExtraToolCommandList& list = extraToolCommandList;
  for (std::size_t i = 0; i < list.commands.size(); ++i) {
    // A run asked to end starts nothing more; its finish follows.
    const int pending = pendingTerminationSignal();
    if (pending != 0) {
      return SIGNAL_STATUS_BASE + pending;
    }
    const std::string& display = i < list.displayCommands.size() ? list.displayCommands[i] : list.commands[i];
    printPlain("\n-I- Executing cmd : %s\n", display.c_str());
    result = runShellCommand(list.commands[i]);
  }
  return result;
}
