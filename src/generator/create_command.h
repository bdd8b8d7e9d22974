#pragma once

// `kuv_fwsfx_gen create ...` with argv[first..] its options. Returns the exit status:
// 0 when the package was written and reads back, 1 after a message otherwise (no output
// file is left behind then), 2 after a usage error and the short usage.
int runCreate(int argc, char** argv, int first);
