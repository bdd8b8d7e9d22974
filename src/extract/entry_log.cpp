#include "extract/entry_log.h"

#include "common/mount_point.h"
#include "common/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

void logLine(EntryLog& log, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    const std::size_t start = log.lines.size();
    log.lines.resize(start + static_cast<std::size_t>(length) + 1);
    (void)std::vsnprintf(&log.lines[start], static_cast<std::size_t>(length) + 1, format, again);
    log.lines.resize(start + static_cast<std::size_t>(length));  // drop vsnprintf's terminator
  }
  va_end(again);
}

void logCreatedDir(EntryLog& log, const std::string& path) {
  if (path.size() <= log.name.size() && log.name.compare(0, path.size(), path) == 0) {
    log.createdDirs.push_back(static_cast<std::uint32_t>(path.size()));
  }
}

namespace {

// A directory an entry made, with its place in the order of removal.
struct MadeDir {
  std::size_t depth;        // components of the path that name a directory: not "" nor "."
  EntryLog* log;            // whose name the path is a prefix of
  std::uint32_t* length;    // the prefix's length in that log, 0 once removed
};

// Adds the entry's made directories with the depth of each: one scan of its name, since
// they are all prefixes of it.
void collectMadeDirs(EntryLog& log, std::vector<MadeDir>& dirs) {
  std::vector<std::uint32_t*> lengths;
  for (std::uint32_t& length : log.createdDirs) {
    if (length != 0) {
      lengths.push_back(&length);
    }
  }
  std::sort(lengths.begin(), lengths.end(), [](const std::uint32_t* a, const std::uint32_t* b) { return *a < *b; });
  const std::string& name = log.name;
  std::size_t depth = 0;
  std::size_t componentStart = 0;
  std::size_t at = 0;
  for (std::uint32_t* length : lengths) {
    for (; at < *length; ++at) {
      if (name[at] == '/') {
        componentStart = at + 1;
      } else if (at == componentStart && !(name[at] == '.' && (at + 1 == name.size() || name[at + 1] == '/'))) {
        ++depth;  // the first byte of a component that is not "."
      }
    }
    dirs.push_back(MadeDir{depth, &log, length});
  }
}

// Opens the directory that holds the last component of `path`, relative to the directory
// `from`, one component at a time: a path through a directory mounted on since the
// entry made it would lead into the mount, and the entry's own file or directory lies
// hidden under it. The descriptor, with `base` the last component, or -1 when a component
// is a mount point or cannot be opened: then nothing below it is the undo's to remove.
int openHolder(int from, const char* path, std::string& base) {
  int dir = openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const char* at = path;
  while (dir >= 0) {
    while (*at == '/') {
      ++at;
    }
    const char* end = at;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    const char* after = end;
    while (*after == '/') {
      ++after;
    }
    base.assign(at, end);
    if (*after == '\0') {
      return dir;
    }
    at = after;
    if (base == ".") {
      continue;
    }
    const int child = openat(dir, base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool crossesMount = child >= 0 && isMountPoint(dir, child);
    (void)close(dir);  // an O_PATH descriptor: nothing to lose
    dir = child;
    if (crossesMount) {
      (void)close(dir);
      dir = -1;
    }
  }
  return -1;
}

// unlinkat of what `path` names, reached as openHolder reaches it: 0, or -1 when it was
// not removed (gone already, not empty, a mount point itself, which unlinkat refuses with
// EBUSY, or one on the way).
int removeWithinMount(int from, const char* path, int flags) {
  std::string base;
  const int holder = openHolder(from, path, base);
  if (holder < 0) {
    return -1;
  }
  const int removed = unlinkat(holder, base.c_str(), flags);
  (void)close(holder);  // an O_PATH descriptor: nothing to lose
  return removed;
}

}  // namespace

void undoEntries(const std::vector<EntryLog*>& logs, int dir) {
  // An undo the signal came in for runs through: it takes away only what the threads
  // made ahead of the plain walk. One for a failure gives way to a signal arriving, which
  // ends the run: what it leaves is for the run's finish.
  const bool signalled = pendingTerminationSignal() != 0;
  const auto interrupted = [signalled] { return !signalled && pendingTerminationSignal() != 0; };
  for (EntryLog* log : logs) {
    if (interrupted()) {
      return;
    }
    if (log->createdFile) {
      (void)removeWithinMount(dir, log->name.c_str(), 0);  // gone already is as good
      log->createdFile = false;
    }
  }
  // One entry may have made a directory inside one that another made, under a spelling
  // of any length ("a/./b"). Deepest first by the components that name directories (no
  // link or ".." lies on an entry's path), every directory inside one comes before it,
  // so one pass leaves no empty one behind.
  std::vector<MadeDir> dirs;
  for (EntryLog* log : logs) {
    collectMadeDirs(*log, dirs);
  }
  std::stable_sort(dirs.begin(), dirs.end(), [](const MadeDir& a, const MadeDir& b) { return a.depth > b.depth; });
  for (const MadeDir& made : dirs) {
    if (interrupted()) {
      return;
    }
    // Cut the name at the prefix's end in place of copying it: a deep path is long.
    std::string& name = made.log->name;
    const char kept = name[*made.length];
    name[*made.length] = '\0';
    const int removed = removeWithinMount(dir, name.c_str(), AT_REMOVEDIR);
    name[*made.length] = kept;
    if (removed == 0) {
      *made.length = 0;  // removed; a prefix of no length is no directory
    }
    // Not empty, or gone already: either way nothing more to do for it.
  }
}
