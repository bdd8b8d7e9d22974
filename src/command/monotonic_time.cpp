/*
 * Reads the monotonic clock and does deadline arithmetic on its timespec values, keeping tv_nsec
 * within 0 to 999999999.
 */
#include "command/monotonic_time.h"

timespec monotonicNow() {
  timespec now = {0, 0};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
  return now;
}

timespec secondsAfter(const timespec& now, time_t seconds) {
  timespec later = now;
  later.tv_sec += seconds;
  return later;
}

bool isPast(const timespec& now, const timespec& deadline) {
  // Equal times count as past, in line with timeLeft returning zero for them.
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

timespec timeLeft(const timespec& now, const timespec& deadline) {
  timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    // Borrows a second: from 5.9 s to 7.1 s, 2 s and -800000000 ns become 1 s and 200000000 ns.
    left.tv_nsec += 1000000000L;
    left.tv_sec -= 1;
  }
  if (left.tv_sec < 0) {
    left = {0, 0};
  }
  return left;
}
