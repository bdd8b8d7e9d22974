// A process that never stays at one PID: it forks, and the parent leaves at once, over and
// over, as fast as the machine allows, with SIGTERM ignored. Usage: pid_hopper MARKER
// SECONDS. While it runs it keeps recreating MARKER.alive, which tells a test that it is
// still there; it stops by itself once MARKER.stop exists or SECONDS have passed, so a
// failing test cannot leave it running for good.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  (void)signal(SIGTERM, SIG_IGN);
  const std::string alive = std::string(argv[1]) + ".alive";
  const std::string stop = std::string(argv[1]) + ".stop";
  const time_t end = time(nullptr) + std::atoi(argv[2]);
  for (unsigned long step = 0;; ++step) {
    // Looked at now and then only, so that the hops stay fast.
    if (step % 256 == 0) {
      if (access(stop.c_str(), F_OK) == 0 || time(nullptr) > end) {
        _exit(0);
      }
      const int fd = open(alive.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)close(fd);  // only its existence counts
      }
    }
    const pid_t child = fork();
    if (child > 0) {
      _exit(0);  // the child carries on
    }
    // A failed fork is tried again by the same process.
  }
}
