#pragma once

#include <cstdio>
#include <memory>

// Closes a file opened only for reading. Nothing buffered can be lost there, so the
// close's result is not needed; files written are closed explicitly and checked.
struct ReadFileCloser {
  void operator()(FILE* file) const { (void)std::fclose(file); }
};

// A file opened for reading, closed on every way out of the scope.
using ReadFile = std::unique_ptr<FILE, ReadFileCloser>;
