#include "launcher/command_line.h"

#include <cstring>

#include "common/messages.h"
#include "common/visible_text.h"
#include "launcher/stub_options.h"

std::string programBaseName(const std::string& argv0) {
  std::string name = argv0;
  std::string::size_type cut = name.rfind('/');
  if (cut != std::string::npos) {
    name.erase(0, cut + 1);
  }
  cut = name.rfind('\\');
  if (cut != std::string::npos) {
    name.erase(0, cut + 1);
  }
  cut = name.rfind('.');
  if (cut == 0) {
    name.erase(0, 1);
  } else if (cut != std::string::npos) {
    name.erase(cut);
  }
  return name;
}

namespace {

// The blank goes by position, not by what was appended before, so launcher options in
// front leave a leading blank.
void handOn(int position, const char* argument, HandedOnArguments& handedOn) {
  if (handedOn.words.empty() && position > 1) {
    handedOn.behindLauncherOption = true;
  }
  handedOn.words.push_back(argument);
}

bool is(const char* argument, const char* word) {
  return std::strcmp(argument, word) == 0;
}

// Records the stub's own option `row` at argv[i] and moves `i` past it and its value.
// 0, or -1 after the message for a missing value.
int takeStubOption(const StubOptionRow& row, const char* inlineValue, int argc, const char* const* argv, int& i,
                   LaunchOptions& options) {
  switch (row.option) {
    case StubOption::NO_PAUSE:
      break;
    case StubOption::EXTRACT_ONLY:
      options.extractOnly = true;
      break;
    case StubOption::EXTRACT_DIR:
      if (inlineValue != nullptr) {
        options.extractDir = inlineValue;
      } else if (i + 1 == argc) {
        printError("Destination directory not specified with --sfx-extract-dir option\n");  // fixed wording
        return -1;
      } else {
        // The next argument, whatever it looks like, is the value.
        options.extractDir = argv[i + 1];
        i += 1;
      }
      options.extractDirGiven = true;
      break;
    case StubOption::LIST:
      options.listRequested = true;
      break;
    case StubOption::CHECK:
      options.checkRequested = true;
      break;
    case StubOption::HELP:
      options.stubHelpRequested = true;
      break;
  }
  i += 1;
  return 0;
}

}  // namespace

int parseCommandLine(int argc, const char* const* argv, HandedOnArguments& handedOn, LaunchOptions& options) {
  options.baseName = programBaseName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  int i = 1;
  while (i < argc) {
    const char* argument = argv[i];
    if (hasStubOptionPrefix(argument)) {
      const char* inlineValue = nullptr;
      const StubOptionRow* row = findStubOption(argument, inlineValue);
      if (row == nullptr) {
        printError("Unknown option '%s': the package's own options are %s; nothing was run\n",
                   visibleText(argument).c_str(), stubOptionList().c_str());
        return -1;
      }
      if (takeStubOption(*row, inlineValue, argc, argv, i, options) != 0) {
        return -1;
      }
    } else if (is(argument, "-d") || is(argument, "--dev")) {
      if (i + 1 == argc) {
        // fixed wording (common/messages.h)
        printError("Devices is not Specifed\n");
        return -1;
      }
      // The value is not consumed: it is scanned next as an argument of its own.
      options.deviceGiven = true;
      options.device = argv[i + 1];
      handOn(i, argument, handedOn);
      i += 1;
    } else {
      if (is(argument, "-v") || is(argument, "--version")) {
        options.versionRequested = true;
      } else if (is(argument, "-h") || is(argument, "--help")) {
        options.helpRequested = true;
      }
      handOn(i, argument, handedOn);
      i += 1;
    }
  }
  if (options.extractOnly && !options.extractDirGiven) {
    printError("--sfx-extract-only option must be used in conjunction with --sfx-extract-dir option\n");
    return -1;
  }
  return 0;
}

CommandValues commandValues(const HandedOnArguments& handedOn, const LaunchOptions& options,
                            const std::string& extractionDir) {
  CommandValues values;
  values.arguments = handedOn;
  values.startDir = options.startDir;
  values.extractionDir = extractionDir;
  values.deviceGiven = options.deviceGiven;
  values.device = options.device;
  return values;
}
