#pragma once

#include <string>

// The stub's options help block, as the process tests expect it after the stub's output.
// Its own test spells it out separately.
const std::string OPTIONS_HELP =
    "\n"
    "SELF EXTRACTOR OPTIONS\n"
    "        --sfx-extract-dir <dir>       : Use <dir> for temporary files during execution\n"
    "        --sfx-extract-only            : Do not execute, only extract files to a location\n"
    "                                        specified through the --sfx-extract-dir option\n"
    "\n";
