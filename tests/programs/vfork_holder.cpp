// A process that cannot be stopped: it vforks a child that stops itself, and again each
// time it is continued, so the parent waits in the kernel for good (state D), where a
// SIGSTOP does not reach it; SIGTERM is ignored by all of them. Before that it forks
// HELPERS processes that wait with SIGTERM ignored, so that every walk of the command's
// processes takes a while. Usage: vfork_holder MARKER HELPERS SECONDS. It writes the
// helpers' pids and then its own to MARKER.pids just before the vfork. Each of them ends
// by itself after SECONDS (SIGALRM, which even a stopped process and a vfork parent die
// of), so a failing test cannot leave them for good.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  const int helpers = std::atoi(argv[2]);
  const unsigned seconds = static_cast<unsigned>(std::atoi(argv[3]));
  (void)signal(SIGTERM, SIG_IGN);
  (void)alarm(seconds);
  std::vector<pid_t> pids;
  for (int i = 0; i < helpers; ++i) {
    const pid_t helper = fork();
    if (helper == 0) {
      (void)alarm(seconds);  // alarms are not inherited
      for (;;) {
        pause();
      }
    }
    if (helper < 0) {
      return 3;
    }
    pids.push_back(helper);
  }
  pids.push_back(getpid());
  const std::string path = std::string(argv[1]) + ".pids";
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    return 3;
  }
  for (pid_t pid : pids) {
    std::fprintf(file, "%d\n", static_cast<int>(pid));
  }
  // Whole or not at all: the test reads it as soon as it exists.
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    return 3;
  }
  if (vfork() == 0) {
    // Only system calls here: the child borrows the parent's memory until it ends.
    (void)alarm(seconds);
    for (;;) {
      (void)kill(getpid(), SIGSTOP);
    }
  }
  return 0;
}
