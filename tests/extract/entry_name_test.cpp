#include "extract/entry_name.h"

#include <gtest/gtest.h>

TEST(EntryName, RefusesNamesThatLeaveTheExtractionDirectory) {
  struct Case {
    const char* name;
    bool unsafe;
  } cases[] = {
      {"../x", true},     {"a/../b", true},  {"a\\..\\b", true}, {"/abs", true},     {"\\abs", true},
      {"..", true},       {"a/..", true},    {"a\\..", true},    {"../", true},      {"a/b/..\\c", true},
      {"a..b", false},    {"...", false},    {"a/b/", false},    {"..a/b", false},   {"a/..b/c", false},
      {"plain", false},   {"a\\b.txt", false}, {".", false},     {"./a", false},     {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUnsafeEntryName(c.name), c.unsafe) << c.name;
  }
}
