// A program that, installed set-user-ID root, makes itself root through and through (real,
// effective and saved user IDs), so that the user who started it may no longer signal it,
// then waits. Usage: root_holder MARKER SECONDS. It writes its pid to MARKER.pid once it is
// root, and ends by itself once MARKER.stop exists or SECONDS have passed, so a failing
// test cannot leave it running for good.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
    return 2;
  }
  const std::string stop = std::string(argv[1]) + ".stop";
  const std::string pidPath = std::string(argv[1]) + ".pid";
  std::FILE* pidFile = std::fopen(pidPath.c_str(), "w");
  if (pidFile == nullptr || std::fprintf(pidFile, "%d\n", static_cast<int>(getpid())) < 0 ||
      std::fclose(pidFile) != 0) {
    return 3;
  }
  const time_t end = time(nullptr) + std::atoi(argv[2]);
  while (access(stop.c_str(), F_OK) != 0 && time(nullptr) <= end) {
    usleep(50 * 1000);
  }
  return 0;
}
