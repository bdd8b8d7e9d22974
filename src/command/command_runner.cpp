// Placeholder until the runner is built: nothing is run.
#include "command/command_runner.h"

#include "common/messages.h"

int setEnvVar(const std::string&, const std::string&) {
  return -1;
}

int runShellCommand(const std::string&) {
  printError("Running commands is not built yet\n");
  return -1;
}

int runMainCommand(const PackageInfo&, const std::string&, const std::string&, const LaunchOptions&) {
  return runShellCommand("");
}

int runExtraToolCommands() {
  return -1;
}
