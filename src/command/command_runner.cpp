#include "command/command_runner.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command/child_reaping.h"
#include "command/command_templates.h"
#include "command/descendant_processes.h"
#include "command/monotonic_time.h"
#include "command/process_stat.h"
#include "command/wait_stages.h"
#include "common/exit_status.h"
#include "common/messages.h"
#include "common/termination.h"
#include "common/visible_text.h"

extern char** environ;

namespace {

const char SHELL_PATH[] = "/bin/sh";
// How long the processes of a command get to end after SIGTERM or SIGHUP before SIGKILL
// ends them: ample for a program that traps the signal to finish its work and clean up,
// short enough that one which ignores it does not keep the run from its finish for good.
const time_t GRACE_SECONDS = 10;
// The kernel takes no single argument longer than 32 pages (MAX_ARG_STRLEN), whatever
// the stack limit; the whole command line is one argument of the shell.
const long ARGUMENT_PAGES = 32;

extern "C" void noteChildEvent(int) {}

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

// The directory is entered by the child alone, through the descriptor the caller holds:
// the stub itself stays where it is, and no path is looked up again. 0 with `actions`
// made, for the caller to destroy, or the error number.
int startInActions(int startIn, posix_spawn_file_actions_t& actions) {
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    return error;
  }
  error = posix_spawn_file_actions_addfchdir_np(&actions, startIn);
  if (error != 0) {
    (void)posix_spawn_file_actions_destroy(&actions);  // nothing to do about a failure here
  }
  return error;
}

// Starts the shell in `startIn` (see runShellCommand); 0 with `child` set, or the error
// number.
int spawnShell(const std::string& commandLine, const sigset_t& originalMask, bool interruptWasIgnored,
               bool quitWasIgnored, int startIn, pid_t& child) {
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
  posix_spawn_file_actions_t actions;
  const bool moves = error == 0 && startIn != CURRENT_DIRECTORY;
  if (moves) {
    error = startInActions(startIn, actions);
  }
  if (error == 0) {
    std::string line = commandLine;
    char shellName[] = "sh";
    char option[] = "-c";
    char endOfOptions[] = "--";
    char* arguments[] = {shellName, option, endOfOptions, &line[0], nullptr};
    error = posix_spawn(&child, SHELL_PATH, moves ? &actions : nullptr, &attributes, arguments, environ);
    if (moves) {
      (void)posix_spawn_file_actions_destroy(&actions);  // nothing to do about a failure here
    }
  }
  (void)posix_spawnattr_destroy(&attributes);  // nothing to do about a failure here
  return error;
}

// Says which of the kernel's limits the command line is over, after "Argument list too
// long": one argument's length, or that of all arguments and the environment together.
void printArgumentLimitHint(const std::string& commandLine) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  const long argumentLimit = pageSize > 0 ? pageSize * ARGUMENT_PAGES : 0;
  if (argumentLimit > 0 && commandLine.size() >= static_cast<std::size_t>(argumentLimit)) {
    printInfo("The command line is %zu bytes long, over the system's limit of %ld bytes for one argument: "
              "give the package fewer or shorter arguments\n",
              commandLine.size(), argumentLimit - 1);
    return;
  }
  printInfo("The command line (%zu bytes) and the environment are over the system's limit of %ld bytes "
            "for a program's arguments: give the package fewer or shorter arguments, or a smaller environment\n",
            commandLine.size(), sysconf(_SC_ARG_MAX));
}

// How long the freeze may try to stop every process before it kills what it has found: a
// stop takes effect within microseconds, so only a process that cannot stop (one in an
// uninterruptible wait) or orphans that keep arriving take it that far.
const time_t FREEZE_SECONDS = 2;

// How often the wait looks again at processes that are not the stub's own children, whose
// end sends it no SIGCHLD: soon at first, as most end within moments, then less and less
// often, so a process that runs on for the whole grace costs next to no time.
const long FIRST_POLL_NANOSECONDS = 10 * 1000 * 1000;
const long LAST_POLL_NANOSECONDS = 500 * 1000 * 1000;

// A process the shell left running in the removed directory that the stub had to end.
struct EndedLeftover {
  pid_t pid;
  std::string name;  // as /proc/PID/comm shows it; "?" once it has gone
};

// The program name /proc shows for `pid`, controls escaped; "?" when it has gone.
std::string processName(pid_t pid) {
  std::string name;
  if (readProcFile(procPath(pid, "comm").c_str(), name) != 0) {
    return "?";
  }
  if (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  return visibleText(name);
}

// Whole seconds from `since` to `now`, rounded to the nearest.
long secondsBetween(const timespec& since, const timespec& now) {
  const long long nanoseconds =
      (static_cast<long long>(now.tv_sec) - since.tv_sec) * 1000000000LL + (now.tv_nsec - since.tv_nsec);
  return static_cast<long>((nanoseconds + 500000000LL) / 1000000000LL);
}

// After a wait that had to end what the shell left running in the removed directory:
// how many, which, and after how long, and how a package starts a service that stays.
void printEndedLeftoversHint(const std::vector<EndedLeftover>& ended, const std::string& removedDir, long seconds) {
  std::string list;
  for (const EndedLeftover& process : ended) {
    list += (list.empty() ? "" : ", ") + std::to_string(process.pid) + " (" + process.name + ")";
  }
  printInfo("The command left %zu process%s running in %s, which the run removes: %s; the stub ended %s %ld s "
            "after the command had finished. A service that must outlive the package has to run from outside "
            "that directory, in a session of its own (see SERVICES in sfx_stub(1))\n",
            ended.size(), ended.size() == 1 ? "" : "es", removedDir.c_str(), list.c_str(),
            ended.size() == 1 ? "it" : "them", seconds);
}

// What the wait knows of the command's processes.
struct CommandWait {
  const sigset_t* waitMask;
  // Outside the waits while the freeze runs: termination signals let through, so that one
  // that comes is seen at once, and every other signal held back.
  const sigset_t* freezeMask;
  // The processes the walk looks at: dir is empty while every descendant counts, and the
  // directory the run removes once only those that use it do. Of those in another session
  // than the stub's only the ones that use that directory ever count (otherSessionDir).
  WalkScope scope;
  std::string removedDir;
  // False where /proc shows another PID namespace: then only the shell is signalled.
  bool trustWalk;
  // The shell, and its status once whichever stage reaped it.
  ShellReaping reaping;
  // When the wait began to look at what the shell left behind, and what of it got
  // SIGTERM once the grace had run out: the user is told afterwards.
  timespec leftoversSince = {0, 0};
  std::vector<EndedLeftover> endedLeftovers;
};

// Sleeps until a signal that `waitMask` lets through, or `timeout` if it is not null; 0,
// or -1 after a message.
int sleepForEvent(const sigset_t& waitMask, const timespec* timeout) {
  if (ppoll(nullptr, 0, timeout, &waitMask) < 0 && errno != EINTR) {
    printError("Failed to wait for %s: %s\n", SHELL_PATH, std::strerror(errno));
    return -1;
  }
  return 0;
}

// Reaps what has ended; 0, or -1 after a message.
int reapForWait(CommandWait& wait, ReapOutcome& outcome) {
  outcome = reapEndedChildren(wait.reaping);
  if (outcome == ReapOutcome::FAILED) {
    printError("Failed to wait for %s: %s\n", SHELL_PATH, std::strerror(errno));
    return -1;
  }
  return 0;
}

// The wait where /proc cannot tell the command's processes: the shell alone gets the
// signal, and SIGKILL after the grace. What the shell leaves behind is not seen; where
// the stub is the namespace's first process its own end ends them all.
int awaitShellOnly(CommandWait& wait) {
  WaitStage stage = WaitStage::COMMAND_RUNNING;
  timespec deadline = {0, 0};
  for (;;) {
    ReapOutcome reaped = ReapOutcome::CHILDREN_LEFT;
    if (reapForWait(wait, reaped) != 0) {
      return -1;
    }
    if (wait.reaping.shellEnded) {
      return 0;
    }
    if (reaped == ReapOutcome::NO_CHILDREN) {
      printError("Failed to wait for %s: %s\n", SHELL_PATH, std::strerror(ECHILD));
      return -1;
    }
    const timespec now = monotonicNow();
    const int pending = pendingTerminationSignal();
    if (stage == WaitStage::COMMAND_RUNNING && pending != 0) {
      (void)kill(wait.reaping.shell, pending);
      (void)kill(wait.reaping.shell, SIGCONT);  // a stopped shell acts on it only once it runs
      stage = WaitStage::SIGNAL_SENT;
      deadline = secondsAfter(now, GRACE_SECONDS);
    } else if (stage == WaitStage::SIGNAL_SENT && isPast(now, deadline)) {
      (void)kill(wait.reaping.shell, SIGKILL);
      stage = WaitStage::KILLING;
    }
    const timespec left = timeLeft(now, deadline);
    if (sleepForEvent(*wait.waitMask, stage == WaitStage::SIGNAL_SENT ? &left : nullptr) != 0) {
      return -1;
    }
  }
}

// Freezes and kills what the scope holds, termination signals let through meanwhile.
void freezeWithSignalsSeen(CommandWait& wait, const timespec& now) {
  sigset_t heldBack;
  (void)sigprocmask(SIG_SETMASK, wait.freezeMask, &heldBack);  // cannot fail with valid arguments
  const FreezeLimits limits = {secondsAfter(now, FREEZE_SECONDS), pendingTerminationSignal()};
  (void)freezeAndKill(wait.scope, wait.reaping, limits);  // the walks after it tell what is left
  (void)sigprocmask(SIG_SETMASK, &heldBack, nullptr);
}

// What a stage does between two wakes of the wait: the freeze, repeated at every wake
// once begun (a process forked after the freeze has ended outlives the ones it came
// from), then the sleep until the next event: the shell's end while the command runs,
// else a poll that doubles up to LAST_POLL_NANOSECONDS, never past the deadline. 0, or -1
// after a message.
int waitForNextWake(CommandWait& wait, WaitStage stage, const timespec& now, const timespec& deadline,
                    long& pollNanoseconds) {
  if (stage == WaitStage::KILLING) {
    freezeWithSignalsSeen(wait, now);
  }
  if (stage == WaitStage::COMMAND_RUNNING) {
    return sleepForEvent(*wait.waitMask, nullptr);
  }
  timespec left = timeLeft(now, deadline);
  // Past the deadline (a kill that has not taken yet) it polls too, never spins.
  if (left.tv_sec > 0 || left.tv_nsec > pollNanoseconds || left.tv_nsec == 0) {
    left = {0, pollNanoseconds};
  }
  pollNanoseconds = pollNanoseconds * 2 > LAST_POLL_NANOSECONDS ? LAST_POLL_NANOSECONDS : pollNanoseconds * 2;
  return sleepForEvent(*wait.waitMask, &left);
}

// The facts of one wake: the walk taken where the stage needs one (into `walk`), and
// what it and the clock say.
WaitFacts observeWake(CommandWait& wait, WaitStage stage, const timespec& now, const timespec& deadline,
                      WalkResult& walk) {
  WaitFacts facts = {wait.reaping.shellEnded, pendingTerminationSignal(), isPast(now, deadline), false};
  if (stageWalks(stage, facts.pending)) {
    walk = walkScope(wait.scope, &wait.reaping);
    facts.shellEnded = wait.reaping.shellEnded;  // the walk reaps too
    facts.nothingLeft = walk.settled && walk.processes.empty();
  }
  return facts;
}

// Sends the step's signal to what the walk found; leftovers that get it unasked (the
// shell ended by itself) are noted first, so the user is told afterwards.
void sendStepSignal(CommandWait& wait, WaitStage stage, const WaitStep& step, const WaitFacts& facts,
                    const WalkResult& walk) {
  if (step.signalToSend == 0) {
    return;
  }
  if (stage == WaitStage::LEFTOVERS_RUNNING && facts.pending == 0) {
    for (const HeldProcess& process : walk.processes) {
      wait.endedLeftovers.push_back(EndedLeftover{process.pid, processName(process.pid)});
    }
  }
  (void)signalProcesses(walk.processes, step.signalToSend);
}

// The wait's end: what could not be ended is named, and was not ended after all.
void endWait(CommandWait& wait, const WaitStep& step, const WalkResult& walk) {
  if (step.givingUp && !walk.processes.empty()) {
    printError("%zu of the command's processes could not be ended and %s left running\n", walk.processes.size(),
               walk.processes.size() == 1 ? "is" : "are");
    wait.endedLeftovers.clear();  // not ended after all
  }
}

// Where the wait stands between two wakes.
struct WaitPosition {
  WaitStage stage = WaitStage::COMMAND_RUNNING;
  timespec deadline = {0, 0};
  long pollNanoseconds = FIRST_POLL_NANOSECONDS;
};

// Enters the step's stage when it is a new one, with a grace of its own. True when the
// new stage takes its first walk at once, without a sleep.
bool enterStage(CommandWait& wait, WaitPosition& at, WaitStage stage, const timespec& now) {
  if (stage == at.stage) {
    return false;
  }
  at.stage = stage;
  at.deadline = secondsAfter(now, GRACE_SECONDS);
  at.pollNanoseconds = FIRST_POLL_NANOSECONDS;
  if (stage != WaitStage::LEFTOVERS_RUNNING) {
    return false;
  }
  wait.leftoversSince = now;
  wait.scope.dir = wait.removedDir;
  return true;
}

// Waits until the shell and every process it started have ended, with SIGTERM, SIGHUP
// and SIGCHLD blocked outside the waits and let through by `waitMask` within them.
// A SIGTERM or SIGHUP that the stub records while the shell runs is sent on to every
// process of the command in the stub's session, and to those in another session that use
// the removed directory: a daemon detached elsewhere is neither signalled, killed nor
// waited for. When the shell ends by itself, only what it left running that uses the
// removed directory (see WalkScope) is waited for: it gets GRACE_SECONDS to end on its
// own (a program still finishing after a Ctrl-C that ended its shell first, a helper
// writing its last lines) and SIGTERM after that. A daemon the command started elsewhere
// on purpose, such as a service an installer starts, is left alone. After either
// signal the processes have GRACE_SECONDS before they are frozen and killed; what still
// runs GRACE_SECONDS after that (a process this stub may not signal) is left, with a
// message. An empty removed directory counts every descendant. The children that end
// are reaped at every wake and all through each walk and freeze.
// 0 with the shell's status in wait.reaping, or -1 after a message.
int awaitCommand(CommandWait& wait) {
  if (!wait.trustWalk) {
    return awaitShellOnly(wait);
  }
  WaitPosition at;
  for (;;) {
    ReapOutcome reaped = ReapOutcome::CHILDREN_LEFT;
    if (reapForWait(wait, reaped) != 0) {
      return -1;
    }
    // No child left: with the stub a subreaper, no descendant either.
    if (reaped == ReapOutcome::NO_CHILDREN && wait.reaping.shellEnded) {
      return 0;
    }
    const timespec now = monotonicNow();
    WalkResult walk = {{}, true};
    const WaitFacts facts = observeWake(wait, at.stage, now, at.deadline, walk);
    const WaitStep step = nextWaitStep(at.stage, facts);
    sendStepSignal(wait, at.stage, step, facts, walk);
    if (step.stage == WaitStage::OVER) {
      endWait(wait, step, walk);
      return 0;
    }
    if (enterStage(wait, at, step.stage, now)) {
      continue;  // its first walk at once
    }
    if (waitForNextWake(wait, at.stage, now, at.deadline, at.pollNanoseconds) != 0) {
      return -1;
    }
  }
}

}  // namespace

int setEnvVar(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : -1;
}

int runShellCommand(const std::string& commandLine, const std::string& removedDir, int startIn) {
  flushOutput();

  sigset_t heldBack;
  sigemptyset(&heldBack);
  addTerminationSignals(heldBack);
  (void)sigaddset(&heldBack, SIGCHLD);
  sigset_t originalMask;
  // Held back from the check until the child is known, and outside the waits afterwards,
  // so a SIGTERM or a child's end in between is seen at the next wait, never lost.
  (void)sigprocmask(SIG_BLOCK, &heldBack, &originalMask);  // cannot fail with valid arguments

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
  // Ignored now, so they need no holding back: one that comes while the command runs is
  // dropped at once instead of waiting, blocked, for the handlers to come back.
  sigset_t interruptAndQuit;
  sigemptyset(&interruptAndQuit);
  (void)sigaddset(&interruptAndQuit, SIGINT);
  (void)sigaddset(&interruptAndQuit, SIGQUIT);
  (void)sigprocmask(SIG_UNBLOCK, &interruptAndQuit, nullptr);
  // Caught, so the wait wakes when a child ends. This also replaces an ignored SIGCHLD
  // inherited through exec, which would have the kernel reap the shell itself and leave
  // no status to wait for; the command starts with the default action.
  struct sigaction noteChild;
  std::memset(&noteChild, 0, sizeof noteChild);
  noteChild.sa_handler = noteChildEvent;
  noteChild.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&noteChild.sa_mask);
  struct sigaction previousChild;
  (void)sigaction(SIGCHLD, &noteChild, &previousChild);
  // Whatever the command leaves behind when its parent ends is re-parented to the stub,
  // not to init, so the stub can find it, signal it and wait for it. Kernels before 3.4
  // refuse: orphans then escape, as they did before.
  int wasSubreaper = 0;
  (void)prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper, 0, 0, 0);  // left 0 where the kernel has no such setting
  (void)prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  // What already runs below the stub (a service an earlier command started elsewhere) is
  // no process of this command: no signal for it, no wait. Nor is a daemon the command
  // detaches into a session of its own away from the removed directory, even while the
  // shell runs: a signal that ends the command must not end the services it started.
  CommandWait wait = {nullptr, nullptr, WalkScope{getpid(), std::string(), {}, removedDir}, removedDir,
                      procShowsOwnProcesses(), ShellReaping(), {0, 0}, {}};
  if (wait.trustWalk) {
    wait.scope.excluded = identifyDescendants(getpid());
  }
  pid_t shell = 0;
  const int spawnError = spawnShell(commandLine, originalMask, previousInterrupt.sa_handler == SIG_IGN,
                                    previousQuit.sa_handler == SIG_IGN, startIn, shell);
  int result = -1;
  if (spawnError != 0) {
    printError("Failed to start %s: %s\n", SHELL_PATH, std::strerror(spawnError));
    if (spawnError == E2BIG) {
      printArgumentLimitHint(commandLine);
    }
  } else {
    sigset_t waitMask = originalMask;
    (void)sigdelset(&waitMask, SIGTERM);
    (void)sigdelset(&waitMask, SIGHUP);
    // Every other signal is held back while the freeze has processes stopped: one whose
    // default action ends the stub (SIGUSR1, SIGALRM of an alarm set before the exec,
    // SIGXCPU) or stops it (SIGTSTP) takes effect only once the freeze has continued what
    // it does not kill, never in the middle, where it would leave them stopped.
    sigset_t freezeMask;
    sigfillset(&freezeMask);
    (void)sigdelset(&freezeMask, SIGTERM);
    (void)sigdelset(&freezeMask, SIGHUP);
    (void)sigdelset(&waitMask, SIGCHLD);
    wait.reaping.shell = shell;
    wait.waitMask = &waitMask;
    wait.freezeMask = &freezeMask;
    if (awaitCommand(wait) == 0) {
      result = commandResult(wait.reaping.shellStatus);
    }
    if (!wait.endedLeftovers.empty()) {
      printEndedLeftoversHint(wait.endedLeftovers, removedDir, secondsBetween(wait.leftoversSince, monotonicNow()));
    }
  }
  // No more orphans for the stub once it no longer reaps: they go to init, and what is
  // left below the stub (a service left alone) leaves it at most one zombie for each
  // child it has now, however often that forks and leaves.
  (void)prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper, 0, 0, 0);

  (void)sigaction(SIGINT, &previousInterrupt, nullptr);
  (void)sigaction(SIGQUIT, &previousQuit, nullptr);
  (void)sigaction(SIGCHLD, &previousChild, nullptr);
  (void)sigprocmask(SIG_SETMASK, &originalMask, nullptr);
  return result;
}

int runMainCommand(const std::string& commandTemplate, const CommandValues& values, const std::string& removedDir,
                   int startIn) {
  const std::string text = expandMainCommand(commandTemplate, values);
  return runShellCommand(runForm(values.extractionDir, text), removedDir, startIn);
}

int runAnnouncedCommands(const ExtraToolCommandList& list, const std::string& removedDir, int startIn) {
  int result = 0;
  for (std::size_t i = 0; i < list.commands.size(); ++i) {
    // A run asked to end starts nothing more; its finish follows.
    const int pending = pendingTerminationSignal();
    if (pending != 0) {
      return SIGNAL_STATUS_BASE + pending;
    }
    const std::string& display = i < list.displayCommands.size() ? list.displayCommands[i] : list.commands[i];
    // fixed wording (common/messages.h)
    printPlain("\n-I- Executing cmd : %s\n", display.c_str());
    result = runShellCommand(list.commands[i], removedDir, startIn);
  }
  return result;
}

int runExtraToolCommands(const std::vector<std::string>& storedCommands, const CommandValues& values,
                         const std::string& removedDir, int startIn) {
  return runAnnouncedCommands(expandExtraToolCommands(storedCommands, values), removedDir, startIn);
}
