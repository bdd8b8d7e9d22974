/*
 * Repeats write, pread and pwrite until the whole count is transferred, since one call may move
 * fewer bytes than asked. The positioned pair leaves the descriptor's own file offset alone, while
 * writeWhole advances it. On false, part of the data may already have been transferred.
 */
#include "common/whole_io.h"

#include <unistd.h>

#include <cerrno>

bool writeWhole(int out, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t done = write(out, next, count);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    next += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

bool readFullyAt(int fd, void* bytes, std::size_t size, off_t offset) {
  unsigned char* at = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    ssize_t count = pread(fd, at, size, offset);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      // At the end of the file pread returns 0 and leaves errno as it was, so an old value could
      // pass for a read error.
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
