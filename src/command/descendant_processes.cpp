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

// How often freezeAndKill walks again for processes not yet stopped before it kills what
// it has: a stop takes effect within microseconds, so this bound is only reached by a
// process that cannot stop (one in an uninterruptible wait).
const int FREEZE_ROUNDS = 10000;

struct ProcessLink {
  pid_t pid;
  pid_t parent;
};

struct ProcessStat {
  char state;
  pid_t parent;
  unsigned long long startTime;
};

// "/proc/<pid>/<entry>".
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

// Reads a whole /proc file into `text`: 0, or the error number of the open or a read.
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

// State, parent and start time from /proc/<pid>/stat; false once the process has gone.
// The line reads "pid (name) state parent ...", where the name may hold blanks and ")",
// so the fields are counted from the last ")".
bool readStat(pid_t pid, ProcessStat& stat) {
  std::string line;
  if (readProcFile(procPath(pid, "stat").c_str(), line) != 0) {
    return false;
  }
  const std::string::size_type nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) {
    return false;
  }
  int parentNumber = 0;
  // After the name: state, parent, then 17 fields up to the start time (the 22nd).
  if (std::sscanf(line.c_str() + nameEnd + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &stat.state, &parentNumber, &stat.startTime) != 3) {
    return false;
  }
  stat.parent = static_cast<pid_t>(parentNumber);
  return true;
}

bool isNumber(const std::string& text, std::string::size_type begin, std::string::size_type end) {
  return end > begin && std::all_of(text.begin() + static_cast<long>(begin), text.begin() + static_cast<long>(end),
                                    [](char c) { return c >= '0' && c <= '9'; });
}

// Appends the children the kernel lists for each task of `pid`; false when the process
// has gone (or its task list cannot be read).
bool readChildren(pid_t pid, std::vector<pid_t>& children) {
  const std::string taskPath = procPath(pid, "task");
  DIR* tasks = opendir(taskPath.c_str());
  if (tasks == nullptr) {
    return false;
  }
  while (const dirent* entry = readdir(tasks)) {
    if (!isProcessName(entry->d_name)) {
      continue;
    }
    const std::string listPath = taskPath + "/" + entry->d_name + "/children";
    std::string list;
    if (readProcFile(listPath.c_str(), list) != 0) {
      continue;  // a thread that has ended
    }
    std::string::size_type at = 0;
    while (at < list.size()) {
      std::string::size_type end = list.find(' ', at);
      if (end == std::string::npos) {
        end = list.size();
      }
      if (isNumber(list, at, end)) {
        children.push_back(static_cast<pid_t>(std::atoi(list.c_str() + at)));
      }
      at = end + 1;
    }
  }
  (void)closedir(tasks);  // a directory read only
  return true;
}

// Whether this kernel lists children per task (it needs a configuration option).
bool haveChildLists() {
  static const bool have = [] {
    const pid_t self = getpid();
    const std::string path = procPath(self, "task/") + std::to_string(static_cast<long>(self)) + "/children";
    return access(path.c_str(), R_OK) == 0;
  }();
  return have;
}

// Every process's parent, from each /proc/PID/stat: the way without child lists.
std::vector<ProcessLink> readProcessLinks() {
  std::vector<ProcessLink> links;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return links;
  }
  while (const dirent* entry = readdir(proc)) {
    ProcessStat stat;
    if (!isProcessName(entry->d_name)) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (readStat(pid, stat)) {
      links.push_back(ProcessLink{pid, stat.parent});
    }
  }
  (void)closedir(proc);  // a directory read only
  return links;
}

bool isExcluded(pid_t pid, const std::vector<ProcessIdentity>& excluded) {
  for (const ProcessIdentity& identity : excluded) {
    if (identity.pid == pid) {
      ProcessStat stat;
      return readStat(pid, stat) && stat.startTime == identity.startTime;
    }
  }
  return false;
}

// The children of `pid`, by child lists or by the parent links read once.
void childrenOf(pid_t pid, const std::vector<ProcessLink>* links, std::vector<pid_t>& children) {
  if (links == nullptr) {
    (void)readChildren(pid, children);  // one that has gone has no children to find
    return;
  }
  const auto byParent = [](const ProcessLink& a, const ProcessLink& b) { return a.parent < b.parent; };
  auto range = std::equal_range(links->begin(), links->end(), ProcessLink{0, pid}, byParent);
  for (auto at = range.first; at != range.second; ++at) {
    children.push_back(at->pid);
  }
}

bool isStoppedOrEnded(pid_t pid) {
  ProcessStat stat;
  return !readStat(pid, stat) || stat.state == 'T' || stat.state == 't' || stat.state == 'Z' || stat.state == 'X';
}

// What the freezing walks of freezeAndKill have done so far.
struct Freeze {
  std::vector<pid_t> stoppedByUs;  // were running when first seen, and sent SIGSTOP
  bool allStopped;                 // this round found none running
};

// Stops `pid` at once unless it is stopped or has ended: a process that forks as fast as
// it can is caught only if the signal follows its sighting closely (a signal that comes
// while it forks makes the kernel start the fork again, so no child slips past).
void stopOnSight(pid_t pid, Freeze& freeze) {
  if (isStoppedOrEnded(pid)) {
    return;
  }
  // One this process may not signal cannot be stopped by waiting for it either.
  if (kill(pid, SIGSTOP) != 0) {
    return;
  }
  freeze.allStopped = false;
  if (std::find(freeze.stoppedByUs.begin(), freeze.stoppedByUs.end(), pid) == freeze.stoppedByUs.end()) {
    freeze.stoppedByUs.push_back(pid);
  }
}

// Breadth first below `ancestor`, leaving out the excluded processes and their subtrees;
// with `freeze`, each process found is stopped before its children are read.
std::vector<pid_t> walkTree(pid_t ancestor, const std::vector<ProcessIdentity>& excluded, Freeze* freeze = nullptr) {
  std::vector<ProcessLink> links;
  const bool byLists = haveChildLists();
  if (!byLists) {
    links = readProcessLinks();
    std::sort(links.begin(), links.end(), [](const ProcessLink& a, const ProcessLink& b) { return a.parent < b.parent; });
  }
  // The tree found so far is also the queue of parents still to expand.
  std::vector<pid_t> tree = {ancestor};
  std::vector<pid_t> children;
  for (std::size_t next = 0; next < tree.size(); ++next) {
    children.clear();
    childrenOf(tree[next], byLists ? nullptr : &links, children);
    for (pid_t child : children) {
      // The walk is no snapshot: a pid may end and be given again while it goes on, so a
      // process seen twice or the start itself is not taken again.
      if (child == ancestor || std::find(tree.begin(), tree.end(), child) != tree.end() ||
          isExcluded(child, excluded)) {
        continue;
      }
      if (freeze != nullptr) {
        stopOnSight(child, *freeze);
      }
      tree.push_back(child);
    }
  }
  tree.erase(tree.begin());
  return tree;
}

std::vector<pid_t> sortedChildren(pid_t pid) {
  std::vector<pid_t> children;
  if (haveChildLists()) {
    (void)readChildren(pid, children);  // an ancestor that has gone has none
  } else {
    for (const ProcessLink& link : readProcessLinks()) {
      if (link.parent == pid) {
        children.push_back(link.pid);
      }
    }
  }
  std::sort(children.begin(), children.end());
  return children;
}

enum class LinkPlace { INSIDE, OUTSIDE, GONE };

bool isBelow(const std::string& target, const std::string& dir) {
  return target.compare(0, dir.size(), dir) == 0 && (target.size() == dir.size() || target[dir.size()] == '/');
}

// Where the link at `linkPath` points: at `dir` or below it, elsewhere, or nowhere any
// more (the process has gone, or is ending and has let go of its files). A link that
// cannot be read for any other reason counts as inside: permission refused (another
// user's process, a non-dumpable one, a stub without CAP_SYS_PTRACE) and a target longer
// than PATH_MAX (a directory nested that deep below `dir`) hide where it points, and a
// process must not escape the wait by hiding it.
LinkPlace linkPlace(const char* linkPath, const std::string& dir) {
  std::string target(PATH_MAX, '\0');
  const ssize_t count = readlink(linkPath, &target[0], target.size());
  if (count < 0) {
    return errno == ENOENT || errno == ESRCH ? LinkPlace::GONE : LinkPlace::INSIDE;
  }
  if (static_cast<std::size_t>(count) >= target.size()) {
    return LinkPlace::INSIDE;  // cut short: where it points is not known
  }
  target.resize(static_cast<std::size_t>(count));
  return isBelow(target, dir) ? LinkPlace::INSIDE : LinkPlace::OUTSIDE;
}

LinkPlace processLinkPlace(pid_t pid, const char* link, const std::string& dir) {
  return linkPlace(procPath(pid, link).c_str(), dir);
}

// Whether one of the process's open files lies in `dir`; an unreadable list counts as one.
bool holdsFileIn(pid_t pid, const std::string& dir) {
  const std::string fdPath = procPath(pid, "fd");
  DIR* fds = opendir(fdPath.c_str());
  if (fds == nullptr) {
    return errno != ENOENT && errno != ESRCH;
  }
  bool holds = false;
  while (const dirent* entry = readdir(fds)) {
    if (!isProcessName(entry->d_name)) {
      continue;
    }
    const std::string linkPath = fdPath + "/" + entry->d_name;
    // A descriptor closed since the list was read is GONE, which is no file in dir.
    if (linkPlace(linkPath.c_str(), dir) == LinkPlace::INSIDE) {
      holds = true;
      break;
    }
  }
  (void)closedir(fds);  // a directory read only
  return holds;
}

// Whether the process has a file of `dir` mapped (a program's libraries, a script an
// interpreter maps); an unreadable map counts as one.
bool mapsFileIn(pid_t pid, const std::string& dir) {
  std::string maps;
  const int error = readProcFile(procPath(pid, "maps").c_str(), maps);
  if (error != 0) {
    return error != ENOENT && error != ESRCH;
  }
  // Each line ends in the path after the fifth field; one starting with "/" is a file.
  std::string::size_type at = 0;
  while (at < maps.size()) {
    std::string::size_type end = maps.find('\n', at);
    if (end == std::string::npos) {
      end = maps.size();
    }
    const std::string::size_type slash = maps.find('/', at);
    if (slash < end && isBelow(maps.substr(slash, end - slash), dir)) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Whether the process uses `dir`, or has ended and still waits for `ancestor` to reap
// it, or is ending; false once it has gone.
bool usesDir(pid_t pid, pid_t ancestor, const std::string& dir) {
  ProcessStat stat;
  if (!readStat(pid, stat)) {
    return false;  // gone and reaped
  }
  if (stat.state == 'Z' || stat.state == 'X') {
    return stat.parent == ancestor;
  }
  const LinkPlace cwd = processLinkPlace(pid, "cwd", dir);
  const LinkPlace exe = processLinkPlace(pid, "exe", dir);
  if (cwd == LinkPlace::INSIDE || exe == LinkPlace::INSIDE || (cwd == LinkPlace::GONE && exe == LinkPlace::GONE)) {
    return true;
  }
  return processLinkPlace(pid, "root", dir) == LinkPlace::INSIDE || holdsFileIn(pid, dir) || mapsFileIn(pid, dir);
}

// Whether the process has left the command on purpose: it is in a session other than the
// ancestor's and uses nothing of `scope.otherSessionDir`. One whose session cannot be
// read has not: where it cannot be told, it counts. No process can move back into the
// ancestor's session and a daemon's children are born in the daemon's, so each process
// of a daemon's subtree is judged by what it uses itself.
bool isDetached(pid_t pid, const WalkScope& scope) {
  if (scope.otherSessionDir.empty()) {
    return false;
  }
  const pid_t session = getsid(pid);
  const pid_t ownSession = getsid(scope.ancestor);
  if (session < 0 || ownSession < 0 || session == ownSession) {
    return false;
  }
  return !usesDir(pid, scope.ancestor, scope.otherSessionDir);
}

// Those of `found` that are processes of `scope`.
std::vector<pid_t> processesInScope(const std::vector<pid_t>& found, const WalkScope& scope) {
  if (scope.dir.empty() && scope.otherSessionDir.empty()) {
    return found;
  }
  std::vector<pid_t> taken;
  for (pid_t pid : found) {
    if (!scope.dir.empty() && !usesDir(pid, scope.ancestor, scope.dir)) {
      continue;
    }
    // One that uses the directory is no detached daemon of it: no need to ask again.
    if (scope.otherSessionDir != scope.dir && isDetached(pid, scope)) {
      continue;
    }
    taken.push_back(pid);
  }
  return taken;
}

}  // namespace

bool procShowsOwnProcesses() {
  char target[32];
  const ssize_t count = readlink("/proc/self", target, sizeof target - 1);
  if (count <= 0) {
    return false;
  }
  target[count] = '\0';
  return std::atol(target) == static_cast<long>(getpid()) && isProcessName(target);
}

std::vector<pid_t> listDescendants(pid_t ancestor) {
  return walkTree(ancestor, {});
}

std::vector<ProcessIdentity> identifyDescendants(pid_t ancestor) {
  std::vector<ProcessIdentity> identities;
  for (pid_t pid : listDescendants(ancestor)) {
    ProcessStat stat;
    if (readStat(pid, stat)) {
      identities.push_back(ProcessIdentity{pid, stat.startTime});
    }
  }
  return identities;
}

WalkResult walkScope(const WalkScope& scope) {
  const std::vector<pid_t> childrenBefore = sortedChildren(scope.ancestor);
  WalkResult result = {processesInScope(walkTree(scope.ancestor, scope.excluded), scope), true};
  result.settled = sortedChildren(scope.ancestor) == childrenBefore;
  return result;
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

int freezeAndKill(const WalkScope& scope) {
  // Every process below the ancestor is stopped, in the scope or not: which of them use
  // the directory is only told reliably once none of them can fork or move any more.
  Freeze freeze = {{}, false};
  std::vector<pid_t> tree;
  for (int round = 0; round < FREEZE_ROUNDS && !freeze.allStopped; ++round) {
    const std::vector<pid_t> childrenBefore = sortedChildren(scope.ancestor);
    freeze.allStopped = true;
    tree = walkTree(scope.ancestor, scope.excluded, &freeze);
    if (sortedChildren(scope.ancestor) != childrenBefore) {
      freeze.allStopped = false;
    }
  }
  // Once all are stopped none can end or fork, so no pid of theirs can have passed to an
  // unrelated process meanwhile.
  const std::vector<pid_t> targets = processesInScope(tree, scope);
  int killed = 0;
  for (pid_t pid : targets) {
    if (kill(pid, SIGKILL) == 0) {
      ++killed;
    }
  }
  // What lies outside the scope runs on as it did.
  for (pid_t pid : freeze.stoppedByUs) {
    if (std::find(targets.begin(), targets.end(), pid) == targets.end()) {
      (void)kill(pid, SIGCONT);
    }
  }
  return killed;
}
