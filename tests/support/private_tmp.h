#pragma once

#include <string>
#include <vector>

#include "support/process.h"

// A private /tmp: a tmpfs in a mount namespace of the run's own, so a test can fill it,
// mount it noexec, and list afterwards exactly what the run left there. The package runs
// from a second tmpfs at /tmp/in, which neither counts against /tmp nor is listed with it.
struct PrivateTmp {
  std::string mountOptions = "size=64m";  // tmpfs options of /tmp
  std::string packageName = "pkg";        // the package's name in /tmp/in
  std::string prepare;                    // shell commands run in /tmp before the package
  std::string enter = "cd /tmp/in";       // makes the start directory
  std::string run = "/tmp/in/pkg \"$@\"";  // runs the package; its status is the result
};

struct PrivateTmpResult {
  ProcessResult process;
  std::vector<std::string> leftInTmp;  // paths below /tmp after the run, but /tmp/in
  std::vector<std::string> leftInIn;   // paths below /tmp/in after the run, but the package
};

// Empty when private mounts work here; otherwise why not (for GTEST_SKIP).
std::string privateTmpUnavailable();

// Copies `package` to /tmp/in/NAME in a private /tmp set up as `tmp` says and runs it there
// with `arguments`; the listings are cut from the output.
PrivateTmpResult runInPrivateTmp(const std::string& package, const std::vector<std::string>& arguments,
                                 const PrivateTmp& tmp = PrivateTmp());
