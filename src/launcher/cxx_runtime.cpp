// What the C++ library would throw, ended in the product stub without an exception.
//
// The stub is built without exceptions, so nothing catches what the C++ library throws
// (out of memory, a bad index): each ends in std::terminate and the line of
// __gnu_cxx::__verbose_terminate_handler (run_sequence.cpp). The library's own raising
// functions and its throwing operator new bring exception objects, their type
// information and messages into every package (4.6 KB); these end the same way without
// them. Only the static product defines them: the sanitizers of the test build bring
// their own operator new.
#if SFX_STUB_RUNTIME

#include <cstdlib>
#include <exception>
#include <new>

void* operator new(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    std::terminate();
  }
  return memory;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

// The names and signatures of the library's bits/functexcept.h.
namespace std {
void __throw_bad_alloc() {
  std::terminate();
}
void __throw_bad_array_new_length() {
  std::terminate();
}
void __throw_length_error(const char*) {
  std::terminate();
}
void __throw_logic_error(const char*) {
  std::terminate();
}
void __throw_out_of_range(const char*) {
  std::terminate();
}
void __throw_out_of_range_fmt(const char*, ...) {
  std::terminate();
}
void __throw_invalid_argument(const char*) {
  std::terminate();
}
}  // namespace std

#endif
