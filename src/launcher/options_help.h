#pragma once

// Writes the options help block to standard output.
void printOptionsHelp();

// "SelfExtractor 1.0, <version>, built on <date>, <time>. Git SHA Hash: <hash>", held
// whole in the stub's image with its NUL, so that it can be read from a package's bytes.
extern const char VERSION_LINE[];
// How the line begins whatever the versions: what a reader of a package looks for.
constexpr char VERSION_LINE_PREFIX[] = "SelfExtractor ";

// Writes VERSION_LINE and a line end to standard output.
void printVersionLine();
