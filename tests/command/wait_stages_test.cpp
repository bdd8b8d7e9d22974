/*
 * Checks the wait's decisions as plain values: no process is started and no signal raised, since
 * the stage and the facts go in as arguments and the step comes back as a result. The table's rows
 * run through nextWaitStep independently, so a row's next stage is not fed to the row after it. A
 * second test asks stageWalks which stages call for a walk.
 */
#include "command/wait_stages.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace {

// The contract of termination.h, stage by stage: which step each stage takes from what
// the wait knows at a wake.
struct StepCase {
  const char* what;
  WaitStage stage;
  // Filled by position in the table, so two bools swapped would still compile and test another
  // case.
  WaitFacts facts;  // shell ended, pending signal, grace over, nothing left
  WaitStage next;
  int signalToSend;
  // Tells two ways to OVER apart: from KILLING with the grace over and something left it is true,
  // with nothing left false.
  bool givingUp;
};

// A signal pending as the shell ends takes two steps: COMMAND_RUNNING moves to LEFTOVERS_RUNNING
// and sends 0, and only a step from there sends it on.
const StepCase STEP_CASES[] = {
    {"the shell runs and nothing is asked", WaitStage::COMMAND_RUNNING, {false, 0, false, false},
     WaitStage::COMMAND_RUNNING, 0, false},
    {"a signal while the shell runs goes on to every process", WaitStage::COMMAND_RUNNING, {false, SIGHUP, false, false},
     WaitStage::SIGNAL_SENT, SIGHUP, false},
    {"a shell ended by itself leaves its leftovers time", WaitStage::COMMAND_RUNNING, {true, 0, false, false},
     WaitStage::LEFTOVERS_RUNNING, 0, false},
    {"a signal as the shell ends: the scope narrows to the directory first", WaitStage::COMMAND_RUNNING,
     {true, SIGTERM, false, false}, WaitStage::LEFTOVERS_RUNNING, 0, false},
    {"a signal as the shell ends, with nothing left: over", WaitStage::COMMAND_RUNNING, {true, SIGTERM, false, true},
     WaitStage::OVER, 0, false},
    {"leftovers within their grace", WaitStage::LEFTOVERS_RUNNING, {true, 0, false, false},
     WaitStage::LEFTOVERS_RUNNING, 0, false},
    {"leftovers past their grace get SIGTERM", WaitStage::LEFTOVERS_RUNNING, {true, 0, true, false},
     WaitStage::SIGNAL_SENT, SIGTERM, false},
    {"a signal during the leftovers' grace goes on", WaitStage::LEFTOVERS_RUNNING, {true, SIGHUP, false, false},
     WaitStage::SIGNAL_SENT, SIGHUP, false},
    {"leftovers that have gone", WaitStage::LEFTOVERS_RUNNING, {true, 0, false, true}, WaitStage::OVER, 0, false},
    {"after the signal no second one", WaitStage::SIGNAL_SENT, {false, SIGTERM, false, false},
     WaitStage::SIGNAL_SENT, 0, false},
    {"after the signal's grace the freeze", WaitStage::SIGNAL_SENT, {true, SIGTERM, true, false},
     WaitStage::KILLING, 0, false},
    {"a signal while killing changes nothing", WaitStage::KILLING, {true, SIGINT, false, false},
     WaitStage::KILLING, 0, false},
    {"killing until the shell has ended, however long", WaitStage::KILLING, {false, SIGTERM, true, false},
     WaitStage::KILLING, 0, false},
    {"past the killing's grace the wait gives up", WaitStage::KILLING, {true, SIGTERM, true, false},
     WaitStage::OVER, 0, true},
    {"everything killed", WaitStage::KILLING, {true, SIGTERM, false, true}, WaitStage::OVER, 0, false},
};

TEST(WaitStages, EachStageStepsAsTheContractSays) {
  for (const StepCase& c : STEP_CASES) {
    const WaitStep step = nextWaitStep(c.stage, c.facts);
    // EXPECT, not ASSERT, so one failing row does not hide the rest.
    EXPECT_EQ(step.stage, c.next) << c.what;
    EXPECT_EQ(step.signalToSend, c.signalToSend) << c.what;
    EXPECT_EQ(step.givingUp, c.givingUp) << c.what;
  }
}

TEST(WaitStages, OnlyARunningShellWithoutASignalTakesNoWalk) {
  EXPECT_FALSE(stageWalks(WaitStage::COMMAND_RUNNING, 0));
  EXPECT_TRUE(stageWalks(WaitStage::COMMAND_RUNNING, SIGTERM));
  // Passing 0 leaves the stage alone as the reason to walk.
  for (WaitStage stage : {WaitStage::LEFTOVERS_RUNNING, WaitStage::SIGNAL_SENT, WaitStage::KILLING}) {
    EXPECT_TRUE(stageWalks(stage, 0));
  }
}

}  // namespace
