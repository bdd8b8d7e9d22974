#include "common/owned_descriptor.h"

#include <unistd.h>

OwnedDescriptor::OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd(other.fd) {
  other.fd = -1;
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) {
      (void)close(fd);  // nothing to lose, as the holder's contract says
    }
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

OwnedDescriptor::~OwnedDescriptor() {
  if (fd >= 0) {
    (void)close(fd);  // as above
  }
}
