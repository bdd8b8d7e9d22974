#include "generator/warnings.h"

#include <cstdarg>
#include <cstdio>

void printWarning(const char* format, ...) {
  (void)std::fflush(stdout);  // keep the order of the two streams on a terminal
  (void)std::fputs("-W- ", stderr);
  va_list arguments;
  va_start(arguments, format);
  (void)std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}
