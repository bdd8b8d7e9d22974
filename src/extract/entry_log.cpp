#include "extract/entry_log.h"

#include "common/termination.h"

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

}  // namespace

void undoEntries(const std::vector<EntryLog*>& logs) {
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
      (void)unlink(log->name.c_str());  // gone already is as good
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
  for (const MadeDir& dir : dirs) {
    if (interrupted()) {
      return;
    }
    // Cut the name at the prefix's end in place of copying it: a deep path is long.
    std::string& name = dir.log->name;
    const char kept = name[*dir.length];
    name[*dir.length] = '\0';
    const int removed = rmdir(name.c_str());
    name[*dir.length] = kept;
    if (removed == 0) {
      *dir.length = 0;  // removed; a prefix of no length is no directory
    }
    // Not empty, or gone already: either way nothing more to do for it.
  }
}
