#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// Reads the version line a stub prints for "-v" out of the first `stubEnd` bytes of
// `package` (its stub image), without running anything: the first text there that
// begins with VERSION_LINE_PREFIX and runs, printable, to a NUL.
//  1: `line` holds it. 0: the stub holds none (another tool's stub, or a damaged one).
// -1: reading failed; one message naming `packagePath` written.
int readStubVersionLine(FILE* package, off_t stubEnd, const char* packagePath, std::string& line);
