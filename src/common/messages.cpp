/*
 * Each printing function packs its variable arguments into a va_list and hands them to one shared
 * writer, which handles the tag and the flushing.
 */
#include "common/messages.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Uses up `arguments`: afterwards the caller may only pass it to va_end.
void writeTagged(FILE* stream, const char* tag, const char* format, va_list arguments) {
  if (stream == stderr) {
    (void)fflush(stdout);  // nothing useful to do when standard output is gone
  }
  // fputs must not be given a null pointer, which here means no tag.
  if (tag != nullptr) {
    (void)fputs(tag, stream);
  }
  (void)vfprintf(stream, format, arguments);
  // Standard output stays buffered, so its text may show only at a later error or flushOutput.
  if (stream == stderr) {
    (void)fflush(stderr);
  }
}

}  // namespace

void printError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeTagged(stderr, "-E- ", format, arguments);
  va_end(arguments);
}

void printInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeTagged(stdout, "-I- ", format, arguments);
  va_end(arguments);
}

void printPlain(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeTagged(stdout, nullptr, format, arguments);
  va_end(arguments);
}

void printPlainError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeTagged(stderr, nullptr, format, arguments);
  va_end(arguments);
}

// Text left in a stdio buffer across a fork can be written by both processes.
void flushOutput() {
  (void)fflush(stdout);
  (void)fflush(stderr);
}
