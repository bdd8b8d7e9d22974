#include "command/process_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string procPath(pid_t pid, const char* entry) {
  return "/proc/" + std::to_string(static_cast<long>(pid)) + "/" + entry;
}

bool isProcessName(const char* name) {
  if (*name == '\0') {
    return false;
  }
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') {
      return false;
    }
  }
  return true;
}

int readProcFile(const char* path, std::string& text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  text.clear();
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      error = errno;
      break;
    }
    if (count == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  (void)close(fd);  // opened for reading only
  return error;
}

namespace {

// The line reads "pid (name) state parent ...", where the name may hold blanks and ")",
// so the fields are counted from the last ")".
bool readStatLine(const std::string& path, ProcessStat& stat) {
  std::string line;
  if (readProcFile(path.c_str(), line) != 0) {
    return false;
  }
  const std::string::size_type nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) {
    return false;
  }
  int parentNumber = 0;
  // After the name: state, parent, then 15 fields up to the thread count (the 20th), one
  // more, and the start time (the 22nd).
  if (std::sscanf(line.c_str() + nameEnd + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld %*d %llu",
                  &stat.state, &parentNumber, &stat.threads, &stat.startTime) != 4) {
    return false;
  }
  stat.parent = static_cast<pid_t>(parentNumber);
  return true;
}

bool hasEnded(char state) {
  return state == 'Z' || state == 'X';
}

}  // namespace

bool readProcessStat(pid_t pid, ProcessStat& stat) {
  return readStatLine(procPath(pid, "stat"), stat);
}

bool findLiveThread(pid_t pid, const ProcessStat& stat, LiveThread& thread) {
  if (!hasEnded(stat.state) || stat.threads <= 1) {
    return false;
  }
  const std::string taskPath = procPath(pid, "task");
  DIR* tasks = opendir(taskPath.c_str());
  if (tasks == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent* entry = readdir(tasks)) {
    ProcessStat task;
    if (isProcessName(entry->d_name) && readStatLine(taskPath + "/" + entry->d_name + "/stat", task) &&
        !hasEnded(task.state)) {
      thread.entry = std::string("task/") + entry->d_name + "/";
      thread.state = task.state;
      found = true;
      break;
    }
  }
  (void)closedir(tasks);  // a directory read only
  return found;
}

bool stopIsPending(pid_t pid) {
  std::string status;
  if (readProcFile(procPath(pid, "status").c_str(), status) != 0) {
    return false;
  }
  // Each set is 64 bits in hexadecimal, signal N at bit N - 1.
  const unsigned long long stopBit = 1ULL << (SIGSTOP - 1);
  for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
    const std::string::size_type at = status.find(field);
    if (at != std::string::npos &&
        (std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16) & stopBit) != 0) {
      return true;
    }
  }
  return false;
}
