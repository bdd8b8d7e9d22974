#pragma once

#include <string>
#include <vector>

// The user's arguments the launcher hands on to the main command, as the words they were;
// the command library quotes them when it fills in "%argv%".
struct HandedOnArguments {
  std::vector<std::string> words;
  // A launcher option stood before the first of them: the filled-in text then begins with
  // a blank, since the blanks go by position on the command line.
  bool behindLauncherOption = false;
};

// Everything the placeholders of a run's commands are filled with (PlaceholderValue in
// common/placeholders.h names which).
struct CommandValues {
  HandedOnArguments arguments;
  std::string startDir;
  std::string extractionDir;
  bool deviceGiven = false;  // the user's -d or --dev; the last one counts
  std::string device;
};
