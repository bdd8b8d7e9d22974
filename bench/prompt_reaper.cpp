// Stands in for an init that reaps at once, for the hoppers run without a stub: a child
// subreaper that runs COMMAND and reaps every orphan that comes to it until COMMAND has
// ended. Usage: prompt_reaper COMMAND [ARGUMENT...]

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

int main(int argc, char** argv) {
  if (argc < 2 || prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return 2;
  const pid_t command = fork();
  if (command == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(-1, &status, 0);
    if (reaped == command) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (reaped < 0 && errno != EINTR) return 1;
  }
}
