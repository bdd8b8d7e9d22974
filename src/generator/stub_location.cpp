/*
 * Takes the target of the link /proc/self/exe, cuts it down to its directory and appends a
 * relative path fixed at compile time.
 */
#include "generator/stub_location.h"

#include <unistd.h>

#include <climits>

namespace {

// The directory of the running executable, with its "/"; empty when it cannot be read.
std::string ownDirectory() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  // readlink shortens a long target without an error and adds no NUL, so a result that fills the
  // buffer counts as unreadable.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self) {
    return std::string();
  }
  std::string directory(self, static_cast<std::size_t>(length));
  // The slash stays: "/opt/bin/gen" becomes "/opt/bin/".
  directory.erase(directory.rfind('/') + 1);
  return directory;
}

}  // namespace

std::string installedStubPath() {
  const std::string directory = ownDirectory();
  return directory.empty() ? directory : directory + SFX_INSTALLED_STUB_RELATIVE;
}

std::string installedTemplatePath() {
  const std::string directory = ownDirectory();
  return directory.empty() ? directory : directory + SFX_INSTALLED_TEMPLATE_RELATIVE;
}
