// A process whose first thread has ended while another runs on: /proc shows it as a
// zombie ("Z"), with no working directory, open files or mappings of its own, though its
// other thread works in DIR and keeps recreating MARKER.alive. SIGTERM is ignored.
// Usage: ended_leader MARKER DIR SECONDS. Once the first thread has ended it writes its
// pid and its parent's to MARKER.pids; it ends by itself after SECONDS (SIGALRM ends every
// thread), so a failing test cannot leave it for good.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Arguments {
  std::string marker;
  std::string dir;
};

// The state letter of the first thread.
char leaderState() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  const std::string::size_type end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

void* work(void* argument) {
  const Arguments& arguments = *static_cast<const Arguments*>(argument);
  if (chdir(arguments.dir.c_str()) != 0) {
    _exit(3);
  }
  while (leaderState() != 'Z') {
    usleep(1000);
  }
  const std::string path = arguments.marker + ".pids";
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    _exit(3);
  }
  std::fprintf(file, "%d %d\n", static_cast<int>(getpid()), static_cast<int>(getppid()));
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    _exit(3);
  }
  const std::string alive = arguments.marker + ".alive";
  for (;;) {
    const int fd = open(alive.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)close(fd);  // only its existence counts
    }
    usleep(10 * 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  (void)signal(SIGTERM, SIG_IGN);
  (void)alarm(static_cast<unsigned>(std::atoi(argv[3])));
  static Arguments arguments;
  arguments.marker = argv[1];
  arguments.dir = argv[2];
  pthread_t thread;
  if (pthread_create(&thread, nullptr, work, &arguments) != 0) {
    return 3;
  }
  pthread_exit(nullptr);
}
