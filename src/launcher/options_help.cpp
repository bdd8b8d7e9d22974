#include "launcher/options_help.h"

#include "build_info.h"
#include "common/messages.h"

// One constant, not pieces joined at run time: the generator's info reads the line from
// a package's stub, without running it.
const char VERSION_LINE[] = "SelfExtractor 1.0, " SFX_PRODUCT_VERSION ", built on " SFX_BUILD_DATE ", " SFX_BUILD_TIME
                            ". Git SHA Hash: " SFX_GIT_HASH;

void printOptionsHelp() {
  printPlain(
      "\nSELF EXTRACTOR OPTIONS\n"
      "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during execution\n"
      "        --sfx-extract-only            : Do not execute, only extract files to a location\n"
      "                                        specified through the --sfx-extract-dir option\n"
      "\n");
}

void printVersionLine() {
  printPlain("%s\n", VERSION_LINE);
}
