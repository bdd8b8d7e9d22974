/*
 * Repeats write until the whole buffer is taken, advancing past each partial count.
 */
#include "extract/whole_write.h"

#include <unistd.h>

#include <cerrno>

bool writeWhole(int out, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t done = write(out, next, count);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    // Zero also fails, or the loop might never end.
    if (done <= 0) {
      return false;
    }
    next += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}
