#include "launcher/options_help.h"

#include <cstdio>

#include "build_info.h"
#include "common/messages.h"

namespace {

constexpr const char* TOOL_NAME = "SelfExtractor";
constexpr const char* TOOL_VERSION = "1.0";
constexpr size_t VERSION_LINE_SIZE = 1024;

}  // namespace

void printOptionsHelp() {
  printPlain(
      "\nSELF EXTRACTOR OPTIONS\n"
      "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during execution\n"
      "        --sfx-extract-only            : Do not execute, only extract files to a location\n"
      "                                        specified through the --sfx-extract-dir option\n"
      "\n");
}

void printVersionLine() {
  char line[VERSION_LINE_SIZE];
  int prefix = snprintf(line, sizeof line, "%s %s, ", TOOL_NAME, TOOL_VERSION);
  if (prefix < 0 || static_cast<size_t>(prefix) >= sizeof line) {
    return;
  }
  // The build settings are short texts of our own; a cut here would only shorten the
  // line, never overrun it.
  (void)snprintf(line + prefix, sizeof line - static_cast<size_t>(prefix), "%s, built on %s, %s. Git SHA Hash: %s",
                 SFX_PRODUCT_VERSION, SFX_BUILD_DATE, SFX_BUILD_TIME, SFX_GIT_HASH);
  printPlain("%s\n", line);
}
