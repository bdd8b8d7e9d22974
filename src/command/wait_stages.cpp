#include "command/wait_stages.h"

#include <signal.h>

namespace {

WaitStep stay(WaitStage stage) {
  return WaitStep{stage, 0, false};
}

WaitStep whileCommandRuns(const WaitFacts& facts) {
  // The scope narrows to what uses the removed directory before the first walk of it. A
  // signal seen at the same wake as the shell's end goes on from there, to what uses the
  // directory only: a service the command started elsewhere in the stub's session is left
  // alone, whichever of the two the stub happened to notice first.
  if (facts.shellEnded) {
    return stay(WaitStage::LEFTOVERS_RUNNING);
  }
  if (facts.pending != 0) {
    return WaitStep{WaitStage::SIGNAL_SENT, facts.pending, false};
  }
  return stay(WaitStage::COMMAND_RUNNING);
}

WaitStep whileLeftoversRun(const WaitFacts& facts) {
  if (facts.pending != 0) {
    return WaitStep{WaitStage::SIGNAL_SENT, facts.pending, false};
  }
  if (facts.graceOver) {
    return WaitStep{WaitStage::SIGNAL_SENT, SIGTERM, false};
  }
  return stay(WaitStage::LEFTOVERS_RUNNING);
}

WaitStep afterSignal(const WaitFacts& facts) {
  return facts.graceOver ? stay(WaitStage::KILLING) : stay(WaitStage::SIGNAL_SENT);
}

WaitStep whileKilling(const WaitFacts& facts) {
  // Orphans that kept arriving from elsewhere left no walk settled: none of them is this
  // command's to end, and the wait does not outlast the grace for them.
  if (facts.graceOver && facts.shellEnded) {
    return WaitStep{WaitStage::OVER, 0, true};
  }
  return stay(WaitStage::KILLING);
}

}  // namespace

bool stageWalks(WaitStage stage, int pending) {
  return stage != WaitStage::COMMAND_RUNNING || pending != 0;
}

WaitStep nextWaitStep(WaitStage stage, const WaitFacts& facts) {
  // What is still running elsewhere, or before this command, is not its to wait for;
  // nothing is concluded from a walk while orphans kept arriving.
  if (facts.shellEnded && facts.nothingLeft) {
    return stay(WaitStage::OVER);
  }
  switch (stage) {
    case WaitStage::COMMAND_RUNNING:
      return whileCommandRuns(facts);
    case WaitStage::LEFTOVERS_RUNNING:
      return whileLeftoversRun(facts);
    case WaitStage::SIGNAL_SENT:
      return afterSignal(facts);
    case WaitStage::KILLING:
      return whileKilling(facts);
    case WaitStage::OVER:
      break;
  }
  return stay(WaitStage::OVER);
}
