#pragma once

// The help texts of the tool and of each subcommand, and the version line, all written
// to standard output.
void printToolHelp();
void printCreateHelp();
void printInfoHelp();
void printListHelp();
void printVerifyHelp();
// "kuv_fwsfx_gen <version>, built on <date>, <time>. Git SHA Hash: <hash>", from the same
// build settings as the stub's version line, then the layout version it writes.
void printGeneratorVersion();
