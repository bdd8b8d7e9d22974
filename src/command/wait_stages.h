#pragma once

// The stages of the wait for a command's processes (see termination.h for the contract):
// which stage follows from what the wait knows at a wake, apart from the processes, so
// each can be tested without any.

enum class WaitStage {
  COMMAND_RUNNING,    // the shell runs and no signal has come
  LEFTOVERS_RUNNING,  // the shell has ended by itself; what it left gets time to end too
  SIGNAL_SENT,        // SIGTERM or SIGHUP went to every process of the command
  KILLING,            // the grace has run out: frozen and SIGKILL for whatever is still there
  OVER,               // the command is over: the wait returns
};

// What the wait knows at one wake.
struct WaitFacts {
  bool shellEnded;
  int pending;        // the termination signal recorded, or 0
  bool graceOver;     // the current stage's time has run out
  bool nothingLeft;   // a walk was taken, settled, and found no process of the command
};

// What the wait does next.
struct WaitStep {
  WaitStage stage;     // a stage other than the current one starts its own grace
  int signalToSend;    // sent on, with SIGCONT, to what the walk found; 0: none
  bool givingUp;       // OVER with processes left that the stub could not end
};

// Whether the stage takes a walk at this wake: while the shell runs and no signal has
// come, the shell's end is the next event, and nothing needs looking at.
bool stageWalks(WaitStage stage, int pending);

// The step from `stage` given `facts`. Only the first signal recorded counts, and the
// processes get at most one signal before the freeze.
WaitStep nextWaitStep(WaitStage stage, const WaitFacts& facts);
