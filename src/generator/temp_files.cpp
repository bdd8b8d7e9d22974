#include "generator/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/messages.h"

namespace {

// Plain fixed arrays: the signal handler may only touch what needs no allocation.
constexpr std::size_t MAX_TEMP_FILES = 4;
constexpr std::size_t MAX_TEMP_PATH = 4096;
char tempPaths[MAX_TEMP_FILES][MAX_TEMP_PATH];
volatile sig_atomic_t handlersInstalled = 0;

void removeOnSignal(int signalNumber) {
  for (auto& path : tempPaths) {
    if (path[0] != '\0') {
      (void)unlink(path);  // best effort on the way out
    }
  }
  (void)signal(signalNumber, SIG_DFL);
  (void)raise(signalNumber);
}

// Caught rather than ignored, as the stub does it: nothing started from here would
// begin with the signal ignored.
extern "C" void passOverOversizeWrite(int) {}

void installHandlers() {
  if (handlersInstalled) {
    return;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeOnSignal;
  (void)sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    (void)sigaction(signalNumber, &action, nullptr);  // the defaults stay if this fails
  }
  // A write past the file size limit (ulimit -f) would end the run there, its temporary
  // files cut at the limit; the write fails instead, and the run reports it and removes
  // them as it does for a full disk. Left ignored when it was so.
  struct sigaction previous;
  if (sigaction(SIGXFSZ, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
    struct sigaction pass;
    std::memset(&pass, 0, sizeof pass);
    pass.sa_handler = passOverOversizeWrite;
    pass.sa_flags = SA_RESTART;
    (void)sigemptyset(&pass.sa_mask);
    (void)sigaction(SIGXFSZ, &pass, nullptr);  // the default stays if this fails
  }
  handlersInstalled = 1;
}

}  // namespace

int makeTempFile(const std::string& pattern, const std::string& target, std::string& path) {
  installHandlers();
  std::size_t slot = 0;
  while (slot < MAX_TEMP_FILES && tempPaths[slot][0] != '\0') {
    ++slot;
  }
  if (slot == MAX_TEMP_FILES || pattern.size() >= MAX_TEMP_PATH) {
    printError("Cannot write '%s': the path of its temporary file '%s' is too long\n", target.c_str(),
               pattern.c_str());
    return -1;
  }
  char made[MAX_TEMP_PATH];
  std::memcpy(made, pattern.c_str(), pattern.size() + 1);
  // Signals are held off so the file never exists without being remembered.
  sigset_t blocked, previous;
  (void)sigfillset(&blocked);
  (void)sigprocmask(SIG_BLOCK, &blocked, &previous);
  int fd = mkostemp(made, O_CLOEXEC);
  int savedErrno = errno;
  if (fd >= 0) {
    std::memcpy(tempPaths[slot], made, pattern.size() + 1);
  }
  (void)sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    std::string::size_type slash = pattern.rfind('/');
    std::string directory = slash == std::string::npos ? "." : pattern.substr(0, slash == 0 ? 1 : slash);
    printError("Cannot write '%s': %s (no new file can be made in '%s')\n", target.c_str(),
               std::strerror(savedErrno), directory.c_str());
    return -1;
  }
  path = made;
  return fd;
}

void removeTempFiles() {
  for (auto& path : tempPaths) {
    if (path[0] != '\0') {
      (void)unlink(path);  // it may be gone already
      path[0] = '\0';
    }
  }
}

void keepTempFile(const std::string& path) {
  for (auto& slotPath : tempPaths) {
    if (path == slotPath) {
      slotPath[0] = '\0';
    }
  }
}
