#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Which entries of an archive may be unpacked out of turn. An entry may run beside the
// ones before it when nothing it does depends on them: its file's path is no earlier
// entry's file or directory, and no directory on its path is an earlier entry's file.
// Directories that several entries want (a directory entry, the parents of files) are
// shared freely: made by whichever comes first, the same directory results.
//
// Paths compare as the kernel resolves them ("a//b", "a/./b" and "a/b" are one), and the
// directories on a path are all those the extraction may make for it, cut at each '/'
// (names the extraction refuses, backslashes among them, are never recorded). The sets
// are bit filters of a fixed size: a path may seem taken when it is not, which only
// keeps an entry in turn, never the reverse.
struct PathConflicts {
  std::vector<std::uint64_t> files;        // bit filter over the files' paths
  std::vector<std::uint64_t> directories;  // over directory entries' paths and files' parents
};

// Sets up the filters: 1 MiB in all.
void initPathConflicts(PathConflicts& conflicts);

// Records the entry named `name` (a directory entry when it ends in '/') and
// tells whether it conflicts with an entry recorded before.
bool recordEntryPath(PathConflicts& conflicts, const std::string& name);
