#pragma once

#include <string>

// The launcher's record for one run, owned by the run sequence and handed on by reference.
struct LaunchOptions {
  bool extractDirGiven = false;
  bool extractOnly = false;
  bool helpRequested = false;
  bool versionRequested = false;
  // Asked about the package instead of running it: nothing is made and nothing runs.
  bool listRequested = false;      // --sfx-list
  bool checkRequested = false;     // --sfx-check
  bool stubHelpRequested = false;  // --sfx-help
  std::string extractDir;
  std::string startDir;
  std::string baseName;
  std::string ownPath;
  bool deviceGiven = false;  // -d or --dev
  std::string device;        // the value of the last one
};
