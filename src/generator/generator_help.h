#pragma once

// The help texts of the tool and of each subcommand, and the version line, all written
// to standard output.
void printToolHelp();
void printCreateHelp();
void printInfoHelp();
void printListHelp();
void printVerifyHelp();
void printKeygenHelp();
void printTrustHelp();
// The short usage of `command` ("create", "info", "list", "verify", "keygen", "trust"; null or another
// name: the tool's own) and where the full help is, on standard error: what a usage
// error owes after its message.
void printShortUsage(const char* command);
// The exit status of a usage error, as GNU tools have it; a run that failed exits with 1.
constexpr int USAGE_STATUS = 2;
// "kuv_fwsfx_gen <version>, built on <date>, <time>. Git SHA Hash: <hash>", from the same
// build settings as the stub's version line, then the layout version it writes.
void printGeneratorVersion();
