/*
 * Gives readers that need a stream or a path a way to a file held only as an open descriptor.
 */
#include "generator/descriptor_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

ReadFile readerOfDescriptor(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return ReadFile();
  }
  FILE* stream = fdopen(copy, "rb");
  if (stream == nullptr) {
    // close may overwrite errno, which must still tell the caller why fdopen failed.
    int error = errno;
    (void)close(copy);  // never read through
    errno = error;
  }
  return ReadFile(stream);
}

std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}
