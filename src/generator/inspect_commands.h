#pragma once

// The read-only subcommands: each opens PACKAGE (argv[first]), reads its trailer with
// the stub's own reader and writes nothing. Each returns the exit status: 0 on success,
// 1 after one line naming the file and the problem (a file that is not a package, a
// truncated one, a directory, a missing file), and for verify also after any problem
// found in an entry.
int runInfo(int argc, char** argv, int first);
int runList(int argc, char** argv, int first);
int runVerify(int argc, char** argv, int first);
