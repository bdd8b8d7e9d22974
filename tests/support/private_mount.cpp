/*
 * Gives a process its own mount namespace and, on request, a small tmpfs. The two setup functions
 * change the calling process and return a reason on failure; runWithPrivateMounts calls the first
 * inside a forked child and brings the reason back through the child's standard output and a
 * reserved exit status.
 */
#include "support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/child_run.h"

namespace {

// The child's status when it has no private namespace; its output says why.
constexpr int NO_PRIVATE_MOUNTS = 123;

}  // namespace

std::string enterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no private mount namespace: ") + strerror(errno);
  }
  // Mounts of a shared tree would otherwise reach the machine's own namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + strerror(errno);
  }
  return std::string();
}

std::string mountPrivateTmpfs(const std::string& dir, const std::string& options) {
  std::string why = enterPrivateMountNamespace();
  if (!why.empty()) {
    return why;
  }
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("cannot mount a small tmpfs: ") + strerror(errno);
  }
  return std::string();
}

ProcessResult runWithPrivateMounts(const std::function<int()>& body, std::string& skipReason) {
  skipReason.clear();
  ProcessResult result = runInChild([&body] {
    const std::string why = enterPrivateMountNamespace();
    if (!why.empty()) {
      (void)std::fputs(why.c_str(), stdout);
      // startInChild flushes stdio before the child exits, so the reason just written reaches
      // result.out.
      return NO_PRIVATE_MOUNTS;
    }
    return body();
  });
  // The status is reserved for this case, so a body must not return 123 itself.
  if (result.exitCode == NO_PRIVATE_MOUNTS) {
    skipReason = result.out;
  }
  return result;
}
