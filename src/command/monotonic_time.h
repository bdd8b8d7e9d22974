#pragma once

#include <time.h>

// Deadlines of the waits for a command's processes, on CLOCK_MONOTONIC: a change of the
// system's clock moves none of them.

timespec monotonicNow();

// `now` plus whole seconds.
timespec secondsAfter(const timespec& now, time_t seconds);

bool isPast(const timespec& now, const timespec& deadline);

// The time from `now` to `deadline`, 0 once it has passed.
timespec timeLeft(const timespec& now, const timespec& deadline);
