#pragma once

// Writes the options help block to standard output.
void printOptionsHelp();

// Writes "SelfExtractor 1.0, <version>, built on <date>, <time>. Git SHA Hash: <hash>"
// and a line end to standard output.
void printVersionLine();
