/*
 * Settles help and usage errors before writeKeyPair is called, so a refused command line creates
 * no key file. The key id which that call fills in goes into the closing message, and -q drops
 * that message without changing the exit status.
 */
#include "generator/keygen_command.h"

#include <string>
#include <vector>

#include "common/messages.h"
#include "common/visible_text.h"
#include "generator/generator_help.h"
#include "generator/key_files.h"
#include "generator/option_parser.h"

int runKeygen(int argc, char** argv, int first) {
  std::string name;
  bool quiet = false;
  bool help = false;
  const OptionRow rows[] = {
      {"output", 'o', &name, nullptr},
      {"quiet", 'q', nullptr, &quiet},
      {"help", 'h', nullptr, &help},
  };
  std::vector<std::string> operands;
  if (parseOptions("keygen", argc, argv, first, rows, sizeof rows / sizeof rows[0], operands) != 0) {
    printShortUsage("keygen");
    return USAGE_STATUS;
  }
  if (help) {
    printKeygenHelp();
    return 0;
  }
  // Tested after the help flag, so -h works without a name. An empty name, as from "--output=", is
  // refused like a missing one.
  if (!operands.empty() || name.empty()) {
    printError("keygen: name the key pair with -o NAME (it writes NAME.key and NAME.pub)\n");
    printShortUsage("keygen");
    return USAGE_STATUS;
  }
  std::string keyId;
  if (writeKeyPair(name, keyId) != 0) {
    return 1;
  }
  if (!quiet) {
    printPlain("keygen: wrote %s%s (secret: keep it to yourself) and %s%s (public), key id %s\n",
               visibleText(name).c_str(), SECRET_KEY_SUFFIX, visibleText(name).c_str(), PUBLIC_KEY_SUFFIX,
               keyId.c_str());
  }
  return 0;
}
