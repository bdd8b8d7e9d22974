#include "command/descendant_processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "command/monotonic_time.h"
#include "command/process_stat.h"
#include "common/termination.h"

namespace {

// How many processes a walk looks at between two reapings of the ancestor's children:
// each exited parent of a process that forks and leaves is a zombie of the ancestor until
// it is reaped, so the walk reaps as it goes, not only between walks.
const std::size_t LOOKS_PER_REAP = 8;

struct ProcessLink {
  pid_t pid;
  pid_t parent;
};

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

// Every process's parent, from each /proc/PID/stat, sorted by parent: the way without
// child lists.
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
    if (readProcessStat(pid, stat)) {
      links.push_back(ProcessLink{pid, stat.parent});
    }
  }
  (void)closedir(proc);  // a directory read only
  std::sort(links.begin(), links.end(), [](const ProcessLink& a, const ProcessLink& b) { return a.parent < b.parent; });
  return links;
}

bool isStoppedOrEnded(char state) {
  return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// The state that tells whether the process can still run: its first thread's, or, where
// that has ended while others run on, one of theirs.
char runningState(pid_t pid, const ProcessStat& stat) {
  LiveThread thread;
  return findLiveThread(pid, stat, thread) ? thread.state : stat.state;
}

// One process the walks of a call have seen.
struct Sighting {
  HeldProcess process;
  bool excluded = false;     // one of WalkScope::excluded: neither taken nor walked below
  bool stoppedByUs = false;  // the freeze sent it SIGSTOP
  bool killed = false;       // the freeze sent it SIGKILL
  unsigned lastWalk = 0;     // the walk that found it last
};

const std::size_t NO_SIGHTING = static_cast<std::size_t>(-1);

// What the walks of one call share: the processes seen so far, each held once and found
// by its pid in constant time, so that a walk costs the same for each process however
// many there are (a zombie pile of thousands included).
struct Walker {
  pid_t ancestor = 0;
  std::unordered_map<pid_t, unsigned long long> excluded;  // pid -> start time
  ShellReaping* reaping = nullptr;  // null: reap nothing (the ancestor is not this process)
  int pidfdCeiling = 0;
  bool byLists = true;
  std::vector<ProcessLink> links;  // without child lists: read at the start of each walk
  bool freezing = false;           // each process found is sent SIGSTOP on sight
  bool allStopped = true;          // this walk found none running
  std::vector<Sighting> sightings;
  std::unordered_map<pid_t, std::size_t> byPid;
  unsigned walk = 0;
  std::size_t looksSinceReap = 0;
  // This walk's new children of the ancestor, sent SIGSTOP straight from its list.
  std::unordered_set<pid_t> stoppedAtOnce;
};

Walker startWalker(pid_t ancestor, const std::vector<ProcessIdentity>& excluded, ShellReaping* reaping) {
  Walker walker;
  walker.ancestor = ancestor;
  for (const ProcessIdentity& identity : excluded) {
    walker.excluded[identity.pid] = identity.startTime;
  }
  walker.reaping = reaping;
  walker.pidfdCeiling = pidfdCeiling();
  walker.byLists = haveChildLists();
  return walker;
}

void reapNow(Walker& walker) {
  if (walker.reaping != nullptr) {
    (void)reapEndedChildren(*walker.reaping);  // a failure shows at the wait's own reaping
  }
  walker.looksSinceReap = 0;
}

// Counts one look at a process, reaping every LOOKS_PER_REAP of them.
void lookedAtOne(Walker& walker) {
  if (++walker.looksSinceReap == LOOKS_PER_REAP) {
    reapNow(walker);
  }
}

// The children of `pid`, by child lists or by the parent links read at the walk's start.
void childrenOf(const Walker& walker, pid_t pid, std::vector<pid_t>& children) {
  if (walker.byLists) {
    (void)readChildren(pid, children);  // one that has gone has no children to find
    return;
  }
  const auto byParent = [](const ProcessLink& a, const ProcessLink& b) { return a.parent < b.parent; };
  auto range = std::equal_range(walker.links.begin(), walker.links.end(), ProcessLink{0, pid}, byParent);
  for (auto at = range.first; at != range.second; ++at) {
    children.push_back(at->pid);
  }
}

std::vector<pid_t> sortedChildrenNow(const Walker& walker, pid_t pid) {
  std::vector<pid_t> children;
  if (walker.byLists) {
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

// The sighting of `pid`, listed as a child of `parent`, with what /proc/PID/stat shows of
// it just now in `stat`: the one held already while it still has its pid, else a new one.
// NO_SIGHTING when it has gone, or when its pid names a process that is no child of
// `parent` (the one listed was reaped and its pid given again, to a process anywhere).
std::size_t sight(Walker& walker, pid_t parent, pid_t pid, ProcessStat& stat) {
  const auto known = walker.byPid.find(pid);
  if (known != walker.byPid.end()) {
    const Sighting& sighting = walker.sightings[known->second];
    if (sighting.lastWalk == walker.walk) {
      return known->second;  // seen twice in one walk: the caller takes it once
    }
    // Read first: if the process still has its pid afterwards, the line was its own.
    if (readProcessStat(pid, stat) && stat.startTime == sighting.process.startTime &&
        stillHoldsPid(sighting.process)) {
      return known->second;
    }
  }
  // Opened before /proc is read, so that what /proc shows can be checked to be about the
  // process the pidfd holds.
  OwnedDescriptor pidfd = openPidfd(pid, walker.pidfdCeiling);
  if (!readProcessStat(pid, stat) || stat.parent != parent) {
    return NO_SIGHTING;
  }
  Sighting sighting;
  sighting.process.pid = pid;
  sighting.process.startTime = stat.startTime;
  const auto excluded = walker.excluded.find(pid);
  sighting.excluded = excluded != walker.excluded.end() && excluded->second == stat.startTime;
  if (!sighting.excluded) {
    sighting.process.pidfd = std::move(pidfd);
    // Ended between the open and the read, the line read may be another process's. The
    // freeze leaves that to its SIGSTOP, which then finds it gone: a process that forks
    // as fast as it can is caught only by a SIGSTOP that follows its sighting closely.
    if (!walker.freezing && sighting.process.pidfd.fd >= 0 && !stillHoldsPid(sighting.process)) {
      return NO_SIGHTING;
    }
  }
  if (known != walker.byPid.end()) {
    walker.sightings[known->second] = std::move(sighting);
    return known->second;
  }
  walker.sightings.push_back(std::move(sighting));
  walker.byPid[pid] = walker.sightings.size() - 1;
  return walker.sightings.size() - 1;
}

// Stops the process at once unless `stat`, read just now, shows it stopped or ended, or
// it waits in the kernel with a SIGSTOP pending. Close on the sighting: a signal that
// comes while it forks makes the kernel start the fork again, so no child slips past.
// false when the process has gone.
bool stopOnSight(Walker& walker, Sighting& sighting, const ProcessStat& stat) {
  const char state = runningState(sighting.process.pid, stat);
  if (walker.stoppedAtOnce.erase(sighting.process.pid) != 0) {
    // Sent before this look; stopped by someone else before it, it is taken for stopped by
    // this process all the same.
    if (state != 'Z' && state != 'X') {
      sighting.stoppedByUs = true;
      walker.allStopped = false;
    }
    return true;
  }
  if (isStoppedOrEnded(state) || (state == 'D' && stopIsPending(sighting.process.pid))) {
    return true;
  }
  SignalOutcome outcome = SignalOutcome::GONE;
  if (sighting.process.pidfd.fd >= 0) {
    outcome = signalHeldProcess(sighting.process, SIGSTOP);
  } else {
    // Its start time was checked in the line read just now: no second read.
    outcome = kill(sighting.process.pid, SIGSTOP) == 0 ? SignalOutcome::SENT
              : errno == EPERM                         ? SignalOutcome::REFUSED
                                                       : SignalOutcome::GONE;
  }
  // One this process may not signal cannot be stopped by waiting for it either.
  if (outcome == SignalOutcome::SENT) {
    sighting.stoppedByUs = true;
    walker.allStopped = false;
  }
  return outcome != SignalOutcome::GONE;
}

// Sends SIGSTOP, straight from the list just read, to each child of the ancestor that no
// walk has seen yet, when the ancestor is this process: its own children cannot end and
// have their pids given to another before it reaps them, and it reaps nothing between the
// read and the signals, so no pidfd and no look at /proc is needed first. A process that
// forks and leaves as fast as it can, whose every child comes to the ancestor, is caught
// only by a SIGSTOP that lands before its next fork is done, which is soon after the read
// of the list. A child that came stopped by another is taken for one this process
// stopped, and is continued with them.
void stopNewChildrenAtOnce(Walker& walker, const std::vector<pid_t>& children) {
  walker.stoppedAtOnce.clear();
  if (!walker.freezing || walker.reaping == nullptr) {
    return;
  }
  for (pid_t child : children) {
    if (walker.byPid.count(child) == 0 && walker.excluded.count(child) == 0 && kill(child, SIGSTOP) == 0) {
      walker.stoppedAtOnce.insert(child);
    }
  }
}

// Sights each of `children` of `parent`, appending to `found` those new to this walk.
void sightChildren(Walker& walker, pid_t parent, const std::vector<pid_t>& children, std::vector<std::size_t>& found) {
  for (pid_t child : children) {
    if (child == walker.ancestor) {
      continue;
    }
    ProcessStat stat;
    const std::size_t index = sight(walker, parent, child, stat);
    // The walk is no snapshot: a pid may end and be given again while it goes on, so a
    // process seen twice is not taken again.
    if (index == NO_SIGHTING || walker.sightings[index].excluded || walker.sightings[index].lastWalk == walker.walk) {
      continue;
    }
    if (walker.freezing && !stopOnSight(walker, walker.sightings[index], stat)) {
      continue;
    }
    walker.sightings[index].lastWalk = walker.walk;
    found.push_back(index);
    lookedAtOne(walker);
  }
}

// One walk below the ancestor, breadth first, leaving out the excluded processes and
// their subtrees: the sightings found, in the order found. `settled` as for WalkResult.
std::vector<std::size_t> walkOnce(Walker& walker, bool& settled) {
  ++walker.walk;
  reapNow(walker);
  if (!walker.byLists) {
    walker.links = readProcessLinks();
  }
  std::vector<std::size_t> found;
  std::vector<pid_t> children;
  childrenOf(walker, walker.ancestor, children);
  std::vector<pid_t> before = children;
  std::sort(before.begin(), before.end());
  // Newest first: the kernel appends each child that comes to the ancestor, and one that
  // forks and leaves is the newest; those that have ended before it are in no hurry.
  std::reverse(children.begin(), children.end());
  stopNewChildrenAtOnce(walker, children);
  sightChildren(walker, walker.ancestor, children, found);
  // The list of parents to expand is `found` itself, which grows as it goes.
  for (std::size_t next = 0; next < found.size(); ++next) {
    const pid_t parentPid = walker.sightings[found[next]].process.pid;
    children.clear();
    childrenOf(walker, parentPid, children);
    // Read by pid: the list is this process's only if it still has its pid after the read.
    if (!stillHoldsPid(walker.sightings[found[next]].process)) {
      continue;
    }
    sightChildren(walker, parentPid, children, found);
  }
  if (walker.freezing && !walker.allStopped) {
    settled = false;  // another walk follows at once anyway
    return found;
  }
  const std::vector<pid_t> after = sortedChildrenNow(walker, walker.ancestor);
  // Children that went (ended and reaped) prove nothing; one that came is an orphan that
  // may have been missed.
  settled = std::includes(before.begin(), before.end(), after.begin(), after.end());
  return found;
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

// `part` names the part of /proc/PID to read the links of: "" for the process, or a
// thread's "task/TID/" (see LiveThread).
LinkPlace processLinkPlace(pid_t pid, const std::string& part, const char* link, const std::string& dir) {
  return linkPlace(procPath(pid, (part + link).c_str()).c_str(), dir);
}

// Whether one of the process's open files lies in `dir`; an unreadable list counts as one.
bool holdsFileIn(pid_t pid, const std::string& part, const std::string& dir) {
  const std::string fdPath = procPath(pid, (part + "fd").c_str());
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
bool mapsFileIn(pid_t pid, const std::string& part, const std::string& dir) {
  std::string maps;
  const int error = readProcFile(procPath(pid, (part + "maps").c_str()).c_str(), maps);
  if (error != 0) {
    return error != ENOENT && error != ESRCH;
  }
  // None at all, not even its program's: it is ending and has let go of its memory before
  // its files and directory, and counts until it has ended, as one that has let go of all.
  if (maps.empty()) {
    return true;
  }
  // Each line ends in the path after the fifth field; one starting with "/" is a file.
  std::string::size_type at = 0;
  while (at < maps.size()) {
    std::string::size_type end = maps.find('\n', at);
    if (end == std::string::npos) {
      end = maps.size();
    }
    // Looked for within the line only: a search on to the next "/" would read again every
    // line without a file below it, and a process may have some 65,000 of those, which
    // made one look at it take seconds.
    const char* line = maps.c_str() + at;
    const char* slash = static_cast<const char*>(std::memchr(line, '/', end - at));
    if (slash != nullptr && isBelow(std::string(slash, static_cast<std::size_t>(maps.c_str() + end - slash)), dir)) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Whether the process uses `dir`, or has ended and still waits for `ancestor` to reap
// it, or is ending; false once it has gone. One whose first thread has ended while
// others run on is judged by what a running thread shows.
bool usesDir(pid_t pid, pid_t ancestor, const std::string& dir) {
  ProcessStat stat;
  if (!readProcessStat(pid, stat)) {
    return false;  // gone and reaped
  }
  LiveThread thread;
  if ((stat.state == 'Z' || stat.state == 'X') && !findLiveThread(pid, stat, thread)) {
    return stat.parent == ancestor;
  }
  const LinkPlace cwd = processLinkPlace(pid, thread.entry, "cwd", dir);
  const LinkPlace exe = processLinkPlace(pid, thread.entry, "exe", dir);
  if (cwd == LinkPlace::INSIDE || exe == LinkPlace::INSIDE || (cwd == LinkPlace::GONE && exe == LinkPlace::GONE)) {
    return true;
  }
  return processLinkPlace(pid, thread.entry, "root", dir) == LinkPlace::INSIDE || holdsFileIn(pid, thread.entry, dir) ||
         mapsFileIn(pid, thread.entry, dir);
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

// Whether the process is one of `scope`'s.
bool isInScope(pid_t pid, const WalkScope& scope) {
  if (!scope.dir.empty() && !usesDir(pid, scope.ancestor, scope.dir)) {
    return false;
  }
  // One that uses the directory is no detached daemon of it: no need to ask again.
  return scope.otherSessionDir == scope.dir || !isDetached(pid, scope);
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
  Walker walker = startWalker(ancestor, {}, nullptr);
  bool settled = true;
  std::vector<pid_t> pids;
  for (std::size_t index : walkOnce(walker, settled)) {
    pids.push_back(walker.sightings[index].process.pid);
  }
  return pids;
}

std::vector<ProcessIdentity> identifyDescendants(pid_t ancestor) {
  Walker walker = startWalker(ancestor, {}, nullptr);
  bool settled = true;
  std::vector<ProcessIdentity> identities;
  for (std::size_t index : walkOnce(walker, settled)) {
    const HeldProcess& process = walker.sightings[index].process;
    identities.push_back(ProcessIdentity{process.pid, process.startTime});
  }
  return identities;
}

WalkResult walkScope(const WalkScope& scope, ShellReaping* reaping) {
  Walker walker = startWalker(scope.ancestor, scope.excluded, reaping);
  WalkResult result = {{}, true};
  const std::vector<std::size_t> found = walkOnce(walker, result.settled);
  for (std::size_t index : found) {
    HeldProcess& process = walker.sightings[index].process;
    if (isInScope(process.pid, scope)) {
      result.processes.push_back(std::move(process));
    }
    // Telling the use of the directory takes longest, as long as the process's lists of
    // files and mappings: reaped after each one.
    if (!scope.dir.empty() || !scope.otherSessionDir.empty()) {
      reapNow(walker);
    }
  }
  return result;
}

int signalProcesses(const std::vector<HeldProcess>& processes, int signalNumber) {
  int signalled = 0;
  for (const HeldProcess& process : processes) {
    if (signalHeldProcess(process, signalNumber) != SignalOutcome::SENT) {
      continue;  // ended since the walk, or not this process's to signal
    }
    ++signalled;
    if (signalNumber != SIGKILL) {
      (void)signalHeldProcess(process, SIGCONT);  // it may have ended in between
    }
  }
  return signalled;
}

int signalDescendants(pid_t ancestor, int signalNumber) {
  return signalProcesses(walkScope(WalkScope{ancestor, std::string(), {}, std::string()}, nullptr).processes, signalNumber);
}

FreezeResult freezeAndKill(const WalkScope& scope, ShellReaping& reaping, const FreezeLimits& limits) {
  // Every process below the ancestor is stopped, in the scope or not: which of them use
  // the directory is only told reliably once none of them can fork or move any more.
  Walker walker = startWalker(scope.ancestor, scope.excluded, &reaping);
  walker.freezing = true;
  FreezeResult result = {false, 0, 0};
  std::vector<std::size_t> found;
  for (;;) {
    walker.allStopped = true;
    bool settled = true;
    found = walkOnce(walker, settled);
    if (walker.allStopped && settled) {
      result.allStopped = true;
      break;
    }
    // Bounded by time, not by walks: a walk of many processes takes long, and a process
    // that keeps the freeze from settling must not keep the stub busy for long either.
    if (isPast(monotonicNow(), limits.deadline) || pendingTerminationSignal() != limits.signalAtStart) {
      break;
    }
  }
  // Once all are stopped none can end or fork; what was not stopped in time is killed as
  // found, and each is held, so no signal can pass to an unrelated process.
  for (std::size_t index : found) {
    Sighting& sighting = walker.sightings[index];
    if (isInScope(sighting.process.pid, scope) && signalHeldProcess(sighting.process, SIGKILL) == SignalOutcome::SENT) {
      sighting.killed = true;
      ++result.killed;
    }
    reapNow(walker);  // what the limits left running forks on meanwhile
  }
  // What lies outside the scope runs on as it did, whatever ended the freezing.
  for (Sighting& sighting : walker.sightings) {
    if (sighting.stoppedByUs && !sighting.killed &&
        signalHeldProcess(sighting.process, SIGCONT) == SignalOutcome::SENT) {
      ++result.continued;
    }
  }
  return result;
}
