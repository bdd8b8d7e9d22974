#pragma once

// Owns a file descriptor: closed when the holder goes, or is given another. Only for
// descriptors whose close can lose nothing (a nameless file of our own, a pidfd, one
// opened for reading): a written file is closed explicitly and its close checked.
struct OwnedDescriptor {
  int fd = -1;
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int owned) : fd(owned) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  OwnedDescriptor(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  ~OwnedDescriptor();
};
