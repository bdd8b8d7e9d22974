/*
 * Sets up, applies and removes a limit on the number of processes a test's child can start.
 * makePidBound tries the v1 pids cgroup, then v2, then RLIMIT_NPROC as nobody, and records its
 * choice in a PidBound; enterPidBound applies that record to the calling process, and
 * removePidBound takes the cgroup away afterwards. Each of the three ways is tried only with
 * effective uid 0.
 */
#include "support/pid_bound.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/files.h"

namespace {

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The test's own cgroup in the hierarchy whose /proc/self/cgroup line has `controllers`
// as its second field ("pids" for v1, "" for v2), or empty.
std::string ownCgroup(const std::string& controllers) {
  std::ifstream file("/proc/self/cgroup");
  for (std::string line; std::getline(file, line);) {
    const std::string::size_type first = line.find(':');
    const std::string::size_type second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // The list is the text between the first two colons. For "4:cpu,pids:/user" and "pids" it is
    // "cpu,pids", whose second name matches, and "/user" is returned. The v2 line "0::/user" has
    // an empty list, which equals the empty `controllers`.
    const std::string list = line.substr(first + 1, second - first - 1);
    std::istringstream names(list);
    bool match = list == controllers;
    for (std::string name; !match && std::getline(names, name, ',');) match = !controllers.empty() && name == controllers;
    if (match) return line.substr(second + 1);
  }
  return std::string();
}

bool writeSmall(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  // Closing flushes the text to the kernel, so a refused write shows in the stream's state only
  // from here on.
  file.close();
  return static_cast<bool>(file);
}

// A new cgroup below `parent` with pids.max `maxPids`: empty on success, else why not.
std::string makeCgroup(const std::string& parent, long maxPids, std::string& dir) {
  // The pid keeps names apart between test processes, the counter within one.
  static std::atomic<int> counter(0);
  const std::string candidate =
      parent + "/sfx-test-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  if (mkdir(candidate.c_str(), 0755) != 0) return "cannot make " + candidate + ": " + std::strerror(errno);
  // The value is read back too, so success means that the kernel shows exactly this limit.
  if (!writeSmall(candidate + "/pids.max", std::to_string(maxPids)) ||
      firstLine(candidate + "/pids.max") != std::to_string(maxPids)) {
    (void)rmdir(candidate.c_str());  // empty: made just now
    return "pids.max of " + candidate + " does not take " + std::to_string(maxPids);
  }
  dir = candidate;
  return std::string();
}

long processesOf(uid_t uid) {
  long count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  // A process that ends between readdir and stat makes stat fail and is not counted.
  while (const dirent* entry = readdir(proc)) {
    struct stat info;
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' &&
        stat(("/proc/" + std::string(entry->d_name)).c_str(), &info) == 0 && info.st_uid == uid) {
      ++count;
    }
  }
  closedir(proc);
  return count;
}

}  // namespace

std::string makePidBound(long maxPids, PidBound& bound) {
  bound = PidBound();
  std::string why;
  const char* forced = getenv("SFX_TEST_PID_BOUND");
  const bool cgroupsAllowed = forced == nullptr || std::strcmp(forced, "nproc") != 0;
  if (cgroupsAllowed && geteuid() == 0) {
    const std::string v1 = ownCgroup("pids");
    if (!v1.empty() && pathExists("/sys/fs/cgroup/pids/cgroup.procs")) {
      // A cgroup path of "/" adds nothing to the mount point, which avoids a trailing slash. On
      // failure `why` keeps the reason and v2 is tried next.
      why = makeCgroup("/sys/fs/cgroup/pids" + (v1 == "/" ? std::string() : v1), maxPids, bound.cgroupDir);
      if (why.empty()) return why;
    }
    const std::string v2 = ownCgroup("");
    const std::string parent = "/sys/fs/cgroup" + (v2 == "/" ? std::string() : v2);
    // The spaces at both ends let " pids " match a whole word wherever it stands: "cpu pids" is
    // searched as " cpu pids ".
    if (!v2.empty() && pathExists("/sys/fs/cgroup/cgroup.controllers") &&
        (" " + firstLine(parent + "/cgroup.subtree_control") + " ").find(" pids ") != std::string::npos) {
      why = makeCgroup(parent, maxPids, bound.cgroupDir);
      if (why.empty()) return why;
    }
  }
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) {
    return "no pids cgroup (" + (why.empty() ? std::string("none found") : why) +
           ") and no way to run as nobody under RLIMIT_NPROC";
  }
  bound.asNobody = true;
  bound.uid = nobody->pw_uid;
  bound.gid = nobody->pw_gid;
  // With maxPids 100 and 3 processes of nobody running, the limit is 103.
  bound.processLimit = maxPids + processesOf(nobody->pw_uid);
  return std::string();
}

int enterPidBound(const PidBound& bound) {
  if (!bound.cgroupDir.empty()) {
    const std::string self = std::to_string(getpid());
    if (!writeSmall(bound.cgroupDir + "/cgroup.procs", self)) return -1;
    // The line of the hierarchy names the cgroup's path below its mount point.
    std::ifstream file("/proc/self/cgroup");
    // The last component with its slash, such as "/sfx-test-812-0", must end a line like
    // "7:pids:/user/sfx-test-812-0".
    const std::string name = bound.cgroupDir.substr(bound.cgroupDir.rfind('/'));
    for (std::string line; std::getline(file, line);) {
      if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return 0;
    }
    return -1;
  }
  if (!bound.asNobody) return -1;
  // Soft and hard limits are equal, so the process cannot raise its own bound once it is no longer
  // root.
  const struct rlimit limit = {static_cast<rlim_t>(bound.processLimit), static_cast<rlim_t>(bound.processLimit)};
  // setuid comes last because the group calls before it need root's privileges.
  if (setrlimit(RLIMIT_NPROC, &limit) != 0 || setgroups(0, nullptr) != 0 || setgid(bound.gid) != 0 ||
      setuid(bound.uid) != 0) {
    return -1;
  }
  // root passes RLIMIT_NPROC: the bound holds only once root is given up for good.
  return setuid(0) == 0 ? -1 : 0;
}

// Retries only while rmdir reports EBUSY, up to 1000 times with 10 ms between, so about 10 s.
// Without a cgroup there is nothing to undo, and clearing cgroupDir makes a second call return at
// once.
void removePidBound(PidBound& bound) {
  if (bound.cgroupDir.empty()) return;
  // A cgroup goes only once its last task has been reaped, a moment after it ended.
  for (int i = 0; i < 1000 && rmdir(bound.cgroupDir.c_str()) != 0 && errno == EBUSY; ++i) usleep(10 * 1000);
  EXPECT_FALSE(pathExists(bound.cgroupDir)) << "the cgroup " << bound.cgroupDir << " is left: " << std::strerror(errno);
  bound.cgroupDir.clear();
}
