#pragma once

#include <cstdlib>
#include <memory>

struct FreeDeleter {
  void operator()(char* memory) const { std::free(memory); }
};

// A buffer from malloc, freed on every way out of the scope. malloc rather than new, so
// that a refused allocation is a null pointer the caller can fall back from, not an abort.
using HeapBuffer = std::unique_ptr<char, FreeDeleter>;
