// Placeholder until the run sequence is built.
#include "launcher/run_sequence.h"

#include "common/messages.h"

int runPackage(int, const char* const*) {
  printError("The run sequence is not built yet\n");
  return 252;
}
