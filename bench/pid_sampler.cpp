// Samples, every few milliseconds until the process PID has ended, how many of its
// children are zombies and how many tasks the pids cgroup CGROUP holds; prints the largest
// of each: "max_zombies N max_pids M samples S". Usage: pid_sampler PID CGROUP_DIR

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool readSmall(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[65536];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(count));
  close(fd);
  return true;
}

char stateOf(const std::string& pid) {
  std::string stat;
  if (!readSmall("/proc/" + pid + "/stat", stat)) return '?';
  const std::string::size_type end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

long zombieChildren(const std::string& pid) {
  DIR* tasks = opendir(("/proc/" + pid + "/task").c_str());
  if (tasks == nullptr) return -1;
  long zombies = 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    std::string list;
    if (!readSmall("/proc/" + pid + "/task/" + task->d_name + "/children", list)) continue;
    for (char* at = &list[0]; *at != '\0';) {
      char* end = nullptr;
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      if (stateOf(std::to_string(child)) == 'Z') ++zombies;
      at = end;
    }
  }
  closedir(tasks);
  return zombies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string pid = argv[1];
  const std::string current = std::string(argv[2]) + "/pids.current";
  long maxZombies = 0, maxPids = 0, samples = 0;
  for (;;) {
    const long zombies = zombieChildren(pid);
    if (zombies < 0) break;
    std::string text;
    if (readSmall(current, text)) {
      const long pids = std::atol(text.c_str());
      if (pids > maxPids) maxPids = pids;
    }
    if (zombies > maxZombies) maxZombies = zombies;
    ++samples;
    usleep(2000);
  }
  std::printf("max_zombies %ld max_pids %ld samples %ld\n", maxZombies, maxPids, samples);
  return 0;
}
