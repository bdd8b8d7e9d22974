#include "generator/descriptor_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool readFullyAt(int fd, void* bytes, std::size_t size, off_t offset) {
  unsigned char* at = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    ssize_t count = pread(fd, at, size, offset);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      if (count == 0) {
        errno = 0;
      }
      return false;
    }
    at += count;
    size -= static_cast<std::size_t>(count);
    offset += count;
  }
  return true;
}

bool writeFullyAt(int fd, const void* bytes, std::size_t size, off_t offset) {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    ssize_t count = pwrite(fd, at, size, offset);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      if (count == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    at += count;
    size -= static_cast<std::size_t>(count);
    offset += count;
  }
  return true;
}

ReadFile readerOfDescriptor(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return ReadFile();
  }
  FILE* stream = fdopen(copy, "rb");
  if (stream == nullptr) {
    int error = errno;
    (void)close(copy);  // never read through
    errno = error;
  }
  return ReadFile(stream);
}

std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}
