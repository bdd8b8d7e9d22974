#pragma once

#include <string>

// Refuses a stub that cannot start a package: a file that is not an ELF executable (a
// script, a text, an object file or a library without an entry point), or one built for
// another machine than the package's, which is the 32-bit i386 one. A generator built
// for the test tree also takes a stub of its own machine, as its tests build one, and
// with SFX_TEST_UNCHECKED_STUB=1 in the environment any stub at all (the memory-check
// run wraps the stub in a script). 0: fine. -1: one message written.
int checkStubExecutable(const std::string& stubPath);
