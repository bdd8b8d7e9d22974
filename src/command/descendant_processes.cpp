#include "command/descendant_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct ProcessLink {
  pid_t pid;
  pid_t parent;
};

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

// The parent recorded in /proc/<name>/stat; false once the process has gone. The line
// reads "pid (name) state parent ...", where the name may hold blanks and ")" but is at
// most 64 bytes, so the buffer always reaches past the parent.
bool readStat(int procDir, const char* name, char& state, pid_t& parent) {
  char statPath[32];
  const int length = std::snprintf(statPath, sizeof statPath, "%s/stat", name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof statPath) {
    return false;
  }
  const int fd = openat(procDir, statPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char line[512];
  const ssize_t count = read(fd, line, sizeof line - 1);
  (void)close(fd);  // opened for reading only
  if (count <= 0) {
    return false;
  }
  line[count] = '\0';
  const char* nameEnd = std::strrchr(line, ')');
  int parentNumber = 0;
  if (nameEnd == nullptr || std::sscanf(nameEnd + 1, " %c %d", &state, &parentNumber) != 2) {
    return false;
  }
  parent = static_cast<pid_t>(parentNumber);
  return true;
}

std::vector<ProcessLink> readProcessLinks() {
  std::vector<ProcessLink> links;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return links;
  }
  const int procDir = dirfd(proc);
  while (const dirent* entry = readdir(proc)) {
    pid_t parent = 0;
    char state = 0;
    if (isProcessName(entry->d_name) && readStat(procDir, entry->d_name, state, parent)) {
      links.push_back(ProcessLink{static_cast<pid_t>(std::atoi(entry->d_name)), parent});
    }
  }
  (void)closedir(proc);  // a directory read only
  return links;
}

enum class LinkPlace { INSIDE, OUTSIDE, GONE };

// Where /proc/<pid>/<link> points: at `dir` or below it, elsewhere, or nowhere any more
// (the process is ending and has let go of its files). A link this process may not read
// (a set-user-ID program started by a stub that is not root) counts as elsewhere.
LinkPlace linkPlace(pid_t pid, const char* link, const std::string& dir) {
  char linkPath[64];
  const int length = std::snprintf(linkPath, sizeof linkPath, "/proc/%d/%s", static_cast<int>(pid), link);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof linkPath) {
    return LinkPlace::OUTSIDE;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t count = readlink(linkPath, &target[0], target.size());
  if (count < 0) {
    return errno == ENOENT ? LinkPlace::GONE : LinkPlace::OUTSIDE;
  }
  if (count == 0 || static_cast<std::size_t>(count) >= target.size()) {
    return LinkPlace::OUTSIDE;
  }
  target.resize(static_cast<std::size_t>(count));
  const bool inside =
      target.compare(0, dir.size(), dir) == 0 && (target.size() == dir.size() || target[dir.size()] == '/');
  return inside ? LinkPlace::INSIDE : LinkPlace::OUTSIDE;
}

}  // namespace

std::vector<pid_t> listDescendants(pid_t ancestor) {
  std::vector<ProcessLink> links = readProcessLinks();
  const auto byParent = [](const ProcessLink& a, const ProcessLink& b) { return a.parent < b.parent; };
  std::sort(links.begin(), links.end(), byParent);
  // Breadth first: the tree found so far is also the queue of parents still to expand.
  // Each process has one parent, so none is found twice.
  std::vector<pid_t> tree = {ancestor};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto range = std::equal_range(links.begin(), links.end(), ProcessLink{0, tree[next]}, byParent);
    for (auto at = range.first; at != range.second; ++at) {
      // A link back to the start cannot occur in a snapshot taken at one moment, but the
      // walk is not one; checked so it cannot go round.
      if (at->pid != ancestor) {
        tree.push_back(at->pid);
      }
    }
  }
  tree.erase(tree.begin());
  return tree;
}

int signalProcesses(const std::vector<pid_t>& processes, int signalNumber) {
  int signalled = 0;
  for (pid_t pid : processes) {
    if (kill(pid, signalNumber) != 0) {
      continue;  // ended since the walk
    }
    ++signalled;
    if (signalNumber != SIGKILL) {
      (void)kill(pid, SIGCONT);  // it may have ended in between
    }
  }
  return signalled;
}

int signalDescendants(pid_t ancestor, int signalNumber) {
  return signalProcesses(listDescendants(ancestor), signalNumber);
}

std::vector<pid_t> descendantsUsing(pid_t ancestor, const std::string& dir) {
  std::vector<pid_t> users;
  const int procDir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procDir < 0) {
    return users;
  }
  for (pid_t pid : listDescendants(ancestor)) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));  // a pid fits
    char state = 0;
    pid_t parent = 0;
    if (!readStat(procDir, name, state, parent)) {
      continue;  // gone and reaped
    }
    // Ended already: counted only while it still waits for the ancestor to reap it, so
    // the caller's wait collects it rather than leaving it behind.
    if (state == 'Z' || state == 'X') {
      if (parent == ancestor) {
        users.push_back(pid);
      }
      continue;
    }
    const LinkPlace cwd = linkPlace(pid, "cwd", dir);
    const LinkPlace exe = linkPlace(pid, "exe", dir);
    // One that is ending counts until it has ended, for the same reason.
    if (cwd == LinkPlace::INSIDE || exe == LinkPlace::INSIDE || (cwd == LinkPlace::GONE && exe == LinkPlace::GONE)) {
      users.push_back(pid);
    }
  }
  (void)close(procDir);  // a directory read only
  return users;
}