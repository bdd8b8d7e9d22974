/*
 * Runs tables of names through two checks that are given nothing but the name, so no archive or
 * directory is set up. The first asks only whether a name leads out of the extraction directory;
 * the second also gives the reason for a refusal, and refuses more.
 */
#include "extract/entry_name.h"

#include <gtest/gtest.h>

// A ".." counts only as a whole component between slashes or backslashes: "a/b/..\\c" is unsafe,
// "..a/b" is not. A backslash alone passes here, as in "a\\b.txt".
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

// One verdict for the stub's skip and the generator's refusals: a name that leads outside
// counts as that even when it holds a backslash too.
TEST(EntryName, RefusesEveryNameHoldingABackslash) {
  struct Case {
    const char* name;
    EntryNameRefusal refusal;
  } cases[] = {
      {"plain", EntryNameRefusal::NONE},
      {"a/b/", EntryNameRefusal::NONE},
      {"../x", EntryNameRefusal::LEAVES_EXTRACTION_DIR},
      {"..\\..\\file.txt", EntryNameRefusal::LEAVES_EXTRACTION_DIR},
      {"\\abs", EntryNameRefusal::LEAVES_EXTRACTION_DIR},
      {"test\\Hello.txt", EntryNameRefusal::HOLDS_BACKSLASH},
      {"Hel\\lo.txt", EntryNameRefusal::HOLDS_BACKSLASH},
      {"ends\\", EntryNameRefusal::HOLDS_BACKSLASH},
      {"a/b\\", EntryNameRefusal::HOLDS_BACKSLASH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryNameRefusal(c.name), c.refusal) << c.name;
  }
}
