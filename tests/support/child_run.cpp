/*
 * Runs a function in a forked copy of the test process and collects how it ended and what it
 * wrote. The parent makes two memfd files before forking, the child puts them in place of
 * descriptors 1 and 2, and the parent reads them only after waitpid has reaped the child, so no
 * pipe can fill up and block either side. A RunningChild carries the pid and both descriptors from
 * startInChild to finishChild.
 */
#include "support/child_run.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int anonymousFile(const char* name) {
  const int fd = memfd_create(name, 0);
  if (fd < 0) {
    ADD_FAILURE() << "memfd_create " << name << ": " << std::strerror(errno);
  }
  return fd;
}

std::string readAnonymousFile(int fd) {
  std::string bytes;
  if (fd < 0) {
    return bytes;
  }
  char buffer[65536];
  off_t at = 0;
  // The child's writes move a file offset that fork made common to both processes, so pread is
  // given its own offset, starting at 0. A count of 0 is the end of the file.
  for (ssize_t count; (count = pread(fd, buffer, sizeof buffer, at)) != 0;) {
    if (count < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "pread: " << std::strerror(errno);
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    at += count;
  }
  (void)close(fd);  // read only
  return bytes;
}

RunningChild startInChild(const std::function<int()>& body, bool ownProcessGroup) {
  RunningChild child;
  child.outFd = anonymousFile("child.out");
  child.errFd = anonymousFile("child.err");
  if (child.outFd < 0 || child.errFd < 0) {
    if (child.outFd >= 0) (void)close(child.outFd);
    if (child.errFd >= 0) (void)close(child.errFd);
    child.outFd = child.errFd = -1;
    return child;
  }
  (void)std::fflush(nullptr);  // so that the child does not write the test's buffers again
  child.pid = fork();
  if (child.pid == 0) {
    if (ownProcessGroup) {
      (void)setpgid(0, 0);  // a test that signals the group sees the failure
    }
    if (dup2(child.outFd, 1) < 0 || dup2(child.errFd, 2) < 0) {
      _exit(120);
    }
    (void)close(child.outFd);
    (void)close(child.errFd);
    // Dispositions of valid signals: these cannot fail.
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGQUIT, SIG_DFL);
    const int result = body();
    (void)std::fflush(nullptr);
    // _exit skips the atexit handlers and static destructors inherited from the test. It does not
    // flush stdio either, hence the fflush before it.
    _exit(result);
  }
  if (child.pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    (void)close(child.outFd);
    (void)close(child.errFd);
    child.outFd = child.errFd = -1;
  }
  return child;
}

ProcessResult finishChild(RunningChild& child) {
  ProcessResult result;
  // No child was started, or it has been finished already: the default result comes back and
  // nothing is waited for.
  if (child.pid <= 0) {
    return result;
  }
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child.pid) {
    ADD_FAILURE() << "waitpid " << child.pid << ": " << std::strerror(errno);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  child.pid = -1;
  result.out = readAnonymousFile(child.outFd);
  result.err = readAnonymousFile(child.errFd);
  child.outFd = child.errFd = -1;
  return result;
}

ProcessResult runInChild(const std::function<int()>& body) {
  RunningChild child = startInChild(body);
  return finishChild(child);
}
