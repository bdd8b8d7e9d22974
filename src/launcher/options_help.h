#pragma once

#include "package/version_line.h"

// Writes the options help block to standard output.
void printOptionsHelp();

// "SelfExtractor 1.0, <version>, built on <date>, <time>. Git SHA Hash: <hash>", held
// whole in the stub's image with its NUL, so that it can be read from a package's bytes;
// it begins with VERSION_LINE_PREFIX.
extern const char VERSION_LINE[];

// Writes VERSION_LINE and a line end to standard output.
void printVersionLine();
