// Another user's ordinary work beside the stub: forks a child that exits at once, every
// millisecond, until STOP_FILE exists; prints "forks N failed M", M being the forks the
// system refused (no PID free, or the cgroup full). Usage: fork_prober STOP_FILE

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  long forks = 0, failed = 0;
  for (unsigned long step = 0;; ++step) {
    if (step % 64 == 0 && access(argv[1], F_OK) == 0) break;
    ++forks;
    const pid_t child = fork();
    if (child < 0) {
      ++failed;
    } else if (child == 0) {
      _exit(0);
    } else {
      while (waitpid(child, nullptr, 0) < 0) {
      }
    }
    usleep(1000);
  }
  std::printf("forks %ld failed %ld\n", forks, failed);
  return 0;
}
