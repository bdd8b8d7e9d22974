#pragma once

// The fewest open files a run can be held to (RLIMIT_NOFILE) and still do its work, run
// its commands and remove what it made. /bin/sh decides it: dash moves each descriptor it
// saves around a redirection to 10 or above, and under 12 fails before the command starts
// ("0: 3: Invalid argument"), its 2 reported as the command's own status. The stub itself
// needs 6: the standard three, and the removal of a tree in a given directory (the
// directory, its duplicate and a listing); its extraction threads take more when they
// can, and fall back to the plain walk when the limit stops them.
constexpr unsigned long long MIN_OPEN_FILES = 12;

// The check a run makes before anything else, so that it makes nothing it could not
// remove. The limit is not raised: the commands get the caller's limits unchanged, and
// the shell would fail under this one.
//  0: the soft limit is MIN_OPEN_FILES or more (or cannot be read).
// -1: it is lower; "-E- The limit on open files is N; a run needs at least 12: raise it
//     with 'ulimit -n 12'" written.
int checkOpenFileLimit();
