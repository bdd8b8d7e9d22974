#include "launcher/launch_context.h"

#include <unistd.h>

#include "common/exit_status.h"
#include "common/messages.h"

namespace {

constexpr size_t PATH_BUFFER_SIZE = 1024;

}  // namespace

int captureLaunchContext(LaunchOptions& options) {
  options.deviceGiven = false;
  options.device.clear();
  char directory[PATH_BUFFER_SIZE];
  if (getcwd(directory, sizeof directory) == nullptr) {
    // fixed wording (common/messages.h)
    printError("Failed to get CWD.");
    return STUB_FAILURE;
  }
  options.startDir = directory;
  // Zero-filled and one byte short, so the text is always terminated. A link that fills
  // the buffer may have been cut, and a cut path could name some other file: refused.
  char ownPath[PATH_BUFFER_SIZE] = {};
  ssize_t length = readlink(OWN_IMAGE_PATH, ownPath, sizeof ownPath - 1);
  if (length < 0 || static_cast<size_t>(length) == sizeof ownPath - 1) {
    printError("Failed to readlink at path : '%s'\n", OWN_IMAGE_PATH);
    return STUB_FAILURE;
  }
  options.ownPath = ownPath;
  options.extractDirGiven = false;
  options.extractOnly = false;
  options.helpRequested = false;
  options.versionRequested = false;
  return 0;
}
