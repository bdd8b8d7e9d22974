#pragma once

// The read-only subcommands: each opens PACKAGE (argv[first]), reads its trailer with
// the stub's own reader and writes nothing. Each returns the exit status: 0 on success,
// 1 after one line naming the file and the problem (a file that is not a package, a
// truncated one, a directory, a missing file), and for verify also after any problem
// found in an entry; 2 after a usage error and the short usage. verify also takes -q
// (problems only) and -v (a line per entry), and draws a progress line on a terminal.
int runInfo(int argc, char** argv, int first);
int runList(int argc, char** argv, int first);
int runVerify(int argc, char** argv, int first);
