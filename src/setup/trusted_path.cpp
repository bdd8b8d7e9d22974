#include "setup/trusted_path.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "common/messages.h"

namespace {

// The kernel gives up after as many links in one lookup; so does the walk.
constexpr int MAX_LINKS = 40;

// Puts the components of `text` on `pending` so that the first comes off first (the
// stack's back is the next component). Empty components and "." lead nowhere.
void pushComponents(const std::string& text, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find('/', begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string part = text.substr(begin, end - begin);
    if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

int refuseOwner(const std::string& path, const std::string& part, uid_t owner) {
  printError(
      "Refusing %s: %s belongs to user %u, who could swap what is extracted there; choose a directory "
      "that belongs to you or root\n",
      path.c_str(), part.c_str(), static_cast<unsigned>(owner));
  return -1;
}

int refuseAccess(const std::string& path, int error) {
  printError("Failed to access directory %s: %s\n", path.c_str(), strerror(error));
  return -1;
}

// A directory on the way: root's or the caller's, and closed to other writers unless
// sticky (then they cannot rename or remove what they do not own).
int checkDirectory(const std::string& path, const std::string& part, const struct stat& info, uid_t caller) {
  if (info.st_uid != 0 && info.st_uid != caller) {
    return refuseOwner(path, part.empty() ? "/" : part, info.st_uid);
  }
  if ((info.st_mode & S_ISVTX) != 0) {
    return 0;
  }
  // Refused even when the group is the caller's own private one: the members a static
  // program can read from /etc/group and /etc/passwd are not all there may be (directory
  // services, a group password for newgrp, a program running set-group-ID), and a wrong
  // guess runs another user's program as the caller; a refusal costs a chmod.
  if ((info.st_mode & S_IWOTH) == 0 && (info.st_mode & S_IWGRP) != 0) {
    printError(
        "Refusing %s: members of group %u may write to %s and could swap what is extracted there (a group of "
        "your own too: who else is in it cannot be told for sure); take away their write permission (chmod g-w) "
        "or set the sticky bit (chmod +t), or choose another directory\n",
        path.c_str(), static_cast<unsigned>(info.st_gid), part.empty() ? "/" : part.c_str());
    return -1;
  }
  if ((info.st_mode & S_IWOTH) != 0) {
    printError(
        "Refusing %s: other users may write to %s and could swap what is extracted there; take away "
        "their write permission (chmod go-w) or set the sticky bit (chmod +t), or choose another "
        "directory\n",
        path.c_str(), part.empty() ? "/" : part.c_str());
    return -1;
  }
  return 0;
}

// Whether the directory `holder`, which holds a link, lies on /proc, where links lead
// according to the process that follows them. One that cannot be asked is taken for it:
// its path is then used only once it names the directory the kernel finds.
bool onProcessFileSystem(const std::string& holder) {
  struct statfs system;
  return statfs(holder.empty() ? "/" : holder.c_str(), &system) != 0 || system.f_type == PROC_SUPER_MAGIC;
}

// Whether `resolved`, the text the links of `path` showed, names the directory the kernel
// finds at `path`. 0, or -1 after the message.
int checkSameDirectory(const std::string& path, const std::string& resolved) {
  struct stat atPath, atResolved;
  if (stat(path.c_str(), &atPath) != 0) {
    return refuseAccess(path, errno);
  }
  if (stat(resolved.c_str(), &atResolved) != 0 || atPath.st_dev != atResolved.st_dev ||
      atPath.st_ino != atResolved.st_ino) {
    printError(
        "Refusing %s: its links name %s, which is not the directory it leads to; give that directory's own "
        "path\n",
        path.c_str(), resolved.c_str());
    return -1;
  }
  return 0;
}

// A path being resolved by hand: its components still to go (the back is the next), the
// directory reached so far ("" is the root; never a link) and the links followed.
struct Resolution {
  std::vector<std::string> pending;
  std::string reached;
  int links = 0;
};

// Follows the link `next` of the directory reached, `info` from its lstat: its owner must
// be root or `caller`, and its target's components take its place, from the root again
// when the target is absolute. A link held by /proc is marked in `end`. 0, or -1 after
// the message.
int followLink(const std::string& path, const std::string& next, const struct stat& info, uid_t caller,
               Resolution& walk, TrustedPathEnd& end) {
  if (info.st_uid != 0 && info.st_uid != caller) {
    return refuseOwner(path, next, info.st_uid);
  }
  if (onProcessFileSystem(walk.reached)) {
    end.throughProcessLink = true;
  }
  if (++walk.links > MAX_LINKS) {
    return refuseAccess(path, ELOOP);
  }
  char target[PATH_MAX];
  const ssize_t length = readlink(next.c_str(), target, sizeof target);
  if (length < 0) {
    return refuseAccess(path, errno);
  }
  if (static_cast<std::size_t>(length) == sizeof target) {
    return refuseAccess(path, ENAMETOOLONG);  // possibly cut: no telling where it leads
  }
  if (length > 0 && target[0] == '/') {
    walk.reached.clear();
  }
  pushComponents(std::string(target, static_cast<std::size_t>(length)), walk.pending);
  return 0;
}

// Takes the component `name` from the directory reached: ".." steps back to a directory
// already checked, as the kernel's lookup does; a link is followed; a directory is
// checked before it is reached, so nothing below it counts before. 0, or -1 after the
// message.
int stepInto(const std::string& path, const std::string& name, uid_t caller, Resolution& walk, TrustedPathEnd& end) {
  if (name == "..") {
    walk.reached.erase(walk.reached.empty() ? 0 : walk.reached.rfind('/'));
    return 0;
  }
  const std::string next = walk.reached + "/" + name;
  struct stat info;
  if (lstat(next.c_str(), &info) != 0) {
    return refuseAccess(path, errno);
  }
  if (S_ISLNK(info.st_mode)) {
    return followLink(path, next, info, caller, walk, end);
  }
  if (!S_ISDIR(info.st_mode)) {
    return refuseAccess(path, ENOTDIR);
  }
  if (checkDirectory(path, next, info, caller) != 0) {
    return -1;
  }
  walk.reached = next;
  return 0;
}

}  // namespace

int checkTrustedPath(const std::string& path, TrustedPathEnd& end) {
  end = TrustedPathEnd();
  const uid_t caller = geteuid();
  struct stat info;
  if (lstat("/", &info) != 0) {
    return refuseAccess(path, errno);
  }
  if (checkDirectory(path, "", info, caller) != 0) {
    return -1;
  }
  // Resolved by hand, one component at a time from the root down, so that each part is
  // checked before anything below it counts.
  Resolution walk;
  pushComponents(path, walk.pending);
  while (!walk.pending.empty()) {
    const std::string name = walk.pending.back();
    walk.pending.pop_back();
    if (stepInto(path, name, caller, walk, end) != 0) {
      return -1;
    }
  }
  end.resolved = walk.reached.empty() ? "/" : walk.reached;
  return end.throughProcessLink ? checkSameDirectory(path, end.resolved) : 0;
}
