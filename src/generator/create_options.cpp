#include "generator/create_options.h"

#include <cstring>

#include "common/messages.h"

namespace {

struct ValueOption {
  const char* name;
  std::string CreateOptions::*field;
};

const ValueOption VALUE_OPTIONS[] = {
    {"--stub", &CreateOptions::stubPath},       {"--zip", &CreateOptions::zipPath},
    {"--dir", &CreateOptions::payloadDir},      {"--ca-bundle", &CreateOptions::caBundle},
    {"--cmd", &CreateOptions::commandTemplate}, {"--extra-tool", &CreateOptions::extraToolCommand},
    {"-o", &CreateOptions::outputPath},         {"--output", &CreateOptions::outputPath},
};

}  // namespace

int parseCreateOptions(int argc, char** argv, int first, CreateOptions& options) {
  bool seen[sizeof VALUE_OPTIONS / sizeof VALUE_OPTIONS[0]] = {};
  bool templateGiven = false;
  for (int i = first; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      options.helpRequested = true;
      return 0;
    }
    if (std::strcmp(argument, "--strict") == 0) {
      options.strict = true;
      continue;
    }
    std::size_t which = 0;
    while (which < sizeof VALUE_OPTIONS / sizeof VALUE_OPTIONS[0] &&
           std::strcmp(argument, VALUE_OPTIONS[which].name) != 0) {
      ++which;
    }
    if (which == sizeof VALUE_OPTIONS / sizeof VALUE_OPTIONS[0]) {
      printError("create: unknown argument '%s' (see kuv_fwsfx_gen create --help)\n", argument);
      return -1;
    }
    std::string CreateOptions::*field = VALUE_OPTIONS[which].field;
    for (std::size_t other = 0; other < sizeof VALUE_OPTIONS / sizeof VALUE_OPTIONS[0]; ++other) {
      if (seen[other] && VALUE_OPTIONS[other].field == field) {
        printError("create: %s given twice\n", argument);
        return -1;
      }
    }
    if (i + 1 >= argc) {
      printError("create: %s needs a value\n", argument);
      return -1;
    }
    seen[which] = true;
    options.*field = argv[++i];
    if (field == &CreateOptions::extraToolCommand) {
      options.extraToolGiven = true;
    } else if (field == &CreateOptions::commandTemplate) {
      templateGiven = true;
    }
  }
  if (options.zipPath.empty() == options.payloadDir.empty()) {
    printError("create: give exactly one of --zip ARCHIVE.zip and --dir PAYLOAD\n");
    return -1;
  }
  if (!options.caBundle.empty() && options.payloadDir.empty()) {
    printError("create: --ca-bundle works with --dir only; put ca-bundle.crt into the ZIP archive instead\n");
    return -1;
  }
  if (!templateGiven) {
    printError("create: --cmd TEMPLATE is required\n");
    return -1;
  }
  if (options.outputPath.empty()) {
    printError("create: -o PACKAGE is required\n");
    return -1;
  }
  return 0;
}
