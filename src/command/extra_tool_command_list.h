#pragma once

#include <string>
#include <vector>

// The package's extra-tool commands as a run holds them once expanded: entry i of
// `commands` is the run form the shell gets, entry i of `displayCommands` the text the
// announcement shows. Made by expandExtraToolCommands, read by runAnnouncedCommands.
struct ExtraToolCommandList {
  std::vector<std::string> commands;
  std::vector<std::string> displayCommands;
};
