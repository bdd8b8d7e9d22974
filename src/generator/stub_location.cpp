#include "generator/stub_location.h"

#include <unistd.h>

#include <climits>

std::string installedStubPath() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self) {
    return std::string();
  }
  std::string directory(self, static_cast<std::size_t>(length));
  directory.erase(directory.rfind('/') + 1);
  return directory + SFX_INSTALLED_STUB_RELATIVE;
}
