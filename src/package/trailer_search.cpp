// Placeholder until the trailer searches are built.
#include "package/trailer_search.h"

#include <utility>

#include "common/messages.h"

void reverseInPlace(char* buffer, std::size_t length) {
  for (std::size_t i = 0; i < length / 2; ++i) {
    std::swap(buffer[i], buffer[length - 1 - i]);
  }
}

bool findVersionSection(FILE*, off_t, off_t&, const char* packagePath) {
  printError("Reading the trailer of '%s' is not built yet\n", packagePath);
  return false;
}

bool readExtraToolSections(FILE*, off_t, off_t& extraToolBytes, const char*) {
  extraToolBytes = 0;
  return true;
}
