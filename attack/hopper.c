/* A process that never stays at one PID: it forks and the parent exits at once, over
   and over, ignoring SIGTERM. It stops by itself once the file named by argv[1] exists
   or after argv[2] seconds, so an experiment cannot leave it running. While it runs it
   keeps recreating argv[1] with ".alive" appended, which tells that it is still there. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  signal(SIGTERM, SIG_IGN);
  char alive[4096];
  snprintf(alive, sizeof alive, "%s.alive", argv[1]);
  const time_t end = time(NULL) + atoi(argv[2]);
  for (unsigned long n = 0;; ++n) {
    if ((n & 255) == 0 && (access(argv[1], F_OK) == 0 || time(NULL) > end)) _exit(0);
    if ((n & 255) == 0) close(open(alive, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const pid_t child = fork();
    if (child < 0) continue;  /* try again */
    if (child > 0) _exit(0);  /* the parent goes; the child carries on */
  }
}
