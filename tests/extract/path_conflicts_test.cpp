#include "extract/path_conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case: the names recorded in order, and for each whether it must wait for the ones
// before it. A false "must wait" would let the walk unpack it out of turn; a needless
// wait only slows it, so the cases that may run freely are the common layouts.
struct ConflictCase {
  const char* what;
  std::vector<std::string> names;
  std::vector<bool> waits;
};

TEST(PathConflicts, EntriesThatDependOnEarlierOnesWaitAndOthersDoNot) {
  const ConflictCase cases[] = {
      {"siblings and their directories, as zip -r writes them",
       {"a/", "a/b/", "a/b/one", "a/b/two", "a/c", "d/e/f"},
       {false, false, false, false, false, false}},
      {"directory entries after their files", {"p/q/r", "p/q/", "p/"}, {false, false, false}},
      {"the same directory entry twice", {"x/", "x/"}, {false, false}},
      {"the same file twice", {"f", "g", "f"}, {false, false, true}},
      {"one file under two spellings", {"a/b", "a//b", "./a/b", "a/./b/"}, {false, true, true, true}},
      {"a file, then a directory of its name", {"same", "same/"}, {false, true}},
      {"a file, then an entry inside it", {"same", "same/inside"}, {false, true}},
      {"a directory entry, then a file of its name", {"place/", "place"}, {false, true}},
      {"a file's parent, then a file of its name", {"dir/file", "dir"}, {false, true}},
      {"the extraction directory itself", {"./", "x"}, {true, false}},
      {"names that only share a prefix of characters", {"ab", "a/b", "abc/d"}, {false, false, false}},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.what);
    PathConflicts conflicts;
    initPathConflicts(conflicts);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(recordEntryPath(conflicts, c.names[i]), c.waits[i]) << c.names[i];
    }
  }
}

}  // namespace
