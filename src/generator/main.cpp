// kuv_fwsfx_gen: writes self-extracting packages and looks inside them.
#include <cstring>

#include "common/messages.h"
#include "generator/create_command.h"
#include "generator/generator_help.h"
#include "generator/inspect_commands.h"
#include "generator/keygen_command.h"
#include "generator/trust_command.h"

// Picks the command by argv[1] alone and hands over the whole argument vector with first = 2, the
// index just after the command word. What the command returns becomes the exit status.
int main(int argc, char** argv) {
  if (argc < 2) {
    printShortUsage(nullptr);
    return USAGE_STATUS;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "-h") == 0 || std::strcmp(command, "--help") == 0 || std::strcmp(command, "help") == 0) {
    printToolHelp();
    return 0;
  }
  if (std::strcmp(command, "-v") == 0 || std::strcmp(command, "--version") == 0) {
    printGeneratorVersion();
    return 0;
  }
  if (std::strcmp(command, "create") == 0) {
    return runCreate(argc, argv, 2);
  }
  if (std::strcmp(command, "info") == 0) {
    return runInfo(argc, argv, 2);
  }
  if (std::strcmp(command, "list") == 0) {
    return runList(argc, argv, 2);
  }
  if (std::strcmp(command, "verify") == 0) {
    return runVerify(argc, argv, 2);
  }
  if (std::strcmp(command, "keygen") == 0) {
    return runKeygen(argc, argv, 2);
  }
  if (std::strcmp(command, "trust") == 0) {
    return runTrust(argc, argv, 2);
  }
  // Nothing matched: the leading dash only chooses the wording, and both cases end in the short
  // usage and USAGE_STATUS. An empty argument has NUL as its first character and so is reported as
  // a command.
  if (command[0] == '-') {
    printError("unknown option '%s'\n", command);
  } else {
    printError("Unknown command '%s'\n", command);
  }
  printShortUsage(nullptr);
  return USAGE_STATUS;
}
