#pragma once

// One run of the stub from entry to exit: the phases in their order, the common finish
// and the exit status (252 for the stub's own failures).
int runPackage(int argc, const char* const* argv);
