#pragma once

#include <string>
#include <vector>

// The package's extra-tool commands. The extra-tool probe appends each stored command to
// `commands`; expansion rewrites every entry of `commands` into its run form and appends
// the matching display form to `displayCommands`; the runner reads entry i of both.
struct ExtraToolCommandList {
  std::vector<std::string> commands;
  std::vector<std::string> displayCommands;
};

// The one process-wide list, empty at start.
extern ExtraToolCommandList extraToolCommandList;
