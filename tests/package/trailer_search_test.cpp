/*
 * Checks the backward search for a version section at the end of a file, the probe that reads an
 * extra tool command at a given position, and the helpers that reverse and restore the patterns.
 * The tests build small files from padded fields and letter filler, write them to a scratch
 * directory and hand an open stream to the code under test. Its stderr is captured around that one
 * call, so the exact messages are compared along with the results. Two tests read the real stub
 * instead, to see that its own image does not look like a package.
 */
#include "package/trailer_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "package/layout.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"

namespace {

// Expected when the scan runs down to the start of the file without a match. A file too short to
// start the scan at all gets the seek message instead.
const std::string NOT_FOUND =
    "-E- Failed to find version pattern, kuv_fwsfx_gen is older than expected : '2.0', make sure to have the "
    "latest ZOR\n";

// A section is 40 bytes: the pattern padded to 32, then the layout version padded to 8. Other
// tests rely on that sum when they replace bytes or work out trailing bytes.
std::string versionSection(const std::string& layoutVersion = "2.0") {
  return fixedField(TEST_VERSION_PATTERN, 32) + fixedField(layoutVersion, 8);
}

// Cycles through 23 letters from the seed, 'a' to 'w' by default and 'A' to 'W' for 'A'. The
// filler so holds no NUL, digit or dot, and cannot pass for padding or for layout "2.0".
std::string junk(std::size_t size, char seed = 'a') {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes += static_cast<char>(seed + static_cast<char>(i % 23));
  }
  return bytes;
}

struct SearchOutcome {
  bool found = false;
  off_t trailingBytes = 0;
  std::string err;
};

class TrailerSearchTest : public ScratchDirTest {
 protected:
  // Runs the search the way carving does: from S - 32 with trailingBytes at 0.
  SearchOutcome search(const std::string& bytes) {
    writeFile(path("file"), bytes);
    // The first probe is the last place where a 32-byte field still fits. For shorter files the
    // start is negative, -1 for 31 bytes and -32 for an empty one, which is how the seek failures
    // are provoked.
    return searchFile(path("file"), static_cast<off_t>(bytes.size()) - 32);
  }

  // Takes the start position separately, so a test can also begin where fewer than 32 bytes are
  // left.
  SearchOutcome searchFile(const std::string& file, off_t startPosition) {
    SearchOutcome outcome;
    FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
      // ADD_FAILURE rather than an ASSERT macro, because those return without a value and this
      // method returns an outcome.
      ADD_FAILURE() << "cannot open " << file;
      return outcome;
    }
    testing::internal::CaptureStderr();
    outcome.found = findVersionSection(stream, startPosition, outcome.trailingBytes, "the/package");
    outcome.err = testing::internal::GetCapturedStderr();
    (void)std::fclose(stream);  // read only: nothing to lose
    return outcome;
  }
};

TEST(ReverseInPlace, ReversesThePrefixOnly) {
  struct Case {
    std::string text;
    std::size_t length;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},        {"a", 1, "a"},         {"ab", 2, "ba"},         {"abc", 3, "cba"},
      {"abcd", 2, "bacd"}, {"abcde", 0, "abcde"}, {"abcdef", 5, "edcbaf"},
  };
  for (const Case& c : cases) {
    // Works on a copy because the cases are const. For the empty text, &text[0] is the terminating
    // NUL, a valid address that length 0 leaves alone.
    std::string text = c.text;
    reverseInPlace(&text[0], c.length);
    EXPECT_EQ(text, c.expected) << c.text << " " << c.length;
  }
}

// The array is compared over its whole size and reused without clearing, so the second check also
// fails if anything of the first pattern remains behind the second.
TEST(RestorePattern, GivesBothPatternsFollowedByZeros) {
  char field[PATTERN_FIELD_SIZE];
  restorePattern(VERSION_PATTERN_REVERSED, field);
  EXPECT_EQ(std::string(field, sizeof field), fixedField(TEST_VERSION_PATTERN, 32));
  restorePattern(EXTRA_TOOL_PATTERN_REVERSED, field);
  EXPECT_EQ(std::string(field, sizeof field), fixedField(TEST_EXTRA_TOOL_PATTERN, 32));
}

// Trailing bytes are those behind the 40-byte section. With 100 of them the file has 500 + 40 +
// 100 = 640 bytes, the search starts at 608 and matches at 500, and 640 - 500 - 40 gives 100.
TEST_F(TrailerSearchTest, VersionSearchTable) {
  const std::string stub = junk(500);
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    off_t trailingBytes;
    std::string err;
  };
  // The first match from the end is final: if its layout is refused, an older good section further
  // up does not rescue the file. Pattern and layout are each compared up to and including their
  // NUL, so junk behind the NUL is accepted, while "2.00" or a trailing space is not.
  const std::vector<Case> cases = {
      {"as a generator writes it", stub + versionSection(), true, 0, ""},
      {"100 trailing bytes", stub + versionSection() + junk(100, 'A'), true, 100, ""},
      {"trailing bytes full of near misses",
       stub + versionSection() + std::string(TEST_VERSION_PATTERN) + "X" + fixedField("KUVO_VERSION_PATT", 32), true,
       51, ""},
      {"the section nearer the end decides", stub + versionSection("2.1") + junk(7) + versionSection(), true, 0, ""},
      {"the section nearer the end decides, refusing",
       stub + versionSection() + junk(7) + versionSection("2.1"), false, 0,
       "-E- Extractor layout version : '2.1' differs than expected '2.0', make sure generator and sfx_stub "
       "versions are matched\n"},
      {"layout 2.00", stub + versionSection("2.00"), false, 0,
       "-E- Extractor layout version : '2.00' differs than expected '2.0', make sure generator and sfx_stub "
       "versions are matched\n"},
      {"layout 2.0 and a space", stub + versionSection("2.0 "), false, 0,
       "-E- Extractor layout version : '2.0 ' differs than expected '2.0', make sure generator and sfx_stub "
       "versions are matched\n"},
      {"layout of 8 characters", stub + fixedField(TEST_VERSION_PATTERN, 32) + "2.0ABCDE", false, 0,
       "-E- Extractor layout version : '2.0ABCDE' differs than expected '2.0', make sure generator and sfx_stub "
       "versions are matched\n"},
      {"layout 2.0, NUL, junk", stub + fixedField(TEST_VERSION_PATTERN, 32) + std::string("2.0\0xyz!", 8), true, 0,
       ""},
      {"pattern with a non-NUL byte after it", stub + fixedField(std::string(TEST_VERSION_PATTERN) + "x", 32) +
                                                   fixedField("2.0", 8),
       false, 0, NOT_FOUND},
      {"junk behind the pattern's NUL",
       stub + std::string(TEST_VERSION_PATTERN) + std::string(1, '\0') + junk(13) + fixedField("2.0", 8), true, 0,
       ""},
      {"match 32 bytes before the end", stub + fixedField(TEST_VERSION_PATTERN, 32), false, 0,
       "-E- Failed to read current version: 'the/package'\n"},
      {"match 39 bytes before the end", stub + fixedField(TEST_VERSION_PATTERN, 32) + "2.0\0\0\0\0", false, 0,
       "-E- Failed to read current version: 'the/package'\n"},
      {"no section", stub, false, 0, NOT_FOUND},
      {"a section at position 0 is never probed", versionSection() + junk(10), false, 0, NOT_FOUND},
      {"a section at position 1 is found", "x" + versionSection() + junk(10), true, 10, ""},
      {"exactly 32 bytes", junk(32), false, 0, NOT_FOUND},
      {"31 bytes", junk(31), false, 0, "-E- Failed to seek version Pattern offset, file : 'the/package'\n"},
      {"empty", "", false, 0, "-E- Failed to seek version Pattern offset, file : 'the/package'\n"},
  };
  for (const Case& c : cases) {
    SearchOutcome outcome = search(c.bytes);
    EXPECT_EQ(outcome.found, c.found) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    // A failed search promises nothing about the count, so it is compared only after a match.
    if (c.found) {
      EXPECT_EQ(outcome.trailingBytes, c.trailingBytes) << c.name;
    }
  }
}

// The search reads in blocks; a section lying across a block's edge, at any alignment,
// must be found exactly where probing one byte at a time would find it.
TEST_F(TrailerSearchTest, FindsSectionsAcrossBlockEdges) {
  // The 500 bytes beyond 512 KiB keep even the deepest section clear of position 0, which is never
  // probed: the lowest position tried is 467.
  const std::size_t size = 2 * 256 * 1024 + 500;
  std::vector<std::size_t> positions;
  for (std::size_t edge : {std::size_t{4 * 1024}, std::size_t{64 * 1024}, std::size_t{256 * 1024},
                           std::size_t{512 * 1024}}) {
    for (std::size_t d = 0; d < 42; ++d) {
      // With E = size - 32 - edge, the point that lies edge bytes below the first probe, the
      // section starts at E + 40 for d = 0, on E for d = 40 and one byte before it for d = 41.
      // Every way of splitting its 40 bytes at E is thus covered.
      positions.push_back(size - 32 - edge + 40 - d);
    }
  }
  for (std::size_t position : positions) {
    std::string bytes = junk(size);
    // Replaces 40 bytes with 40, so the file keeps its size and the expected count below holds.
    bytes.replace(position, 40, versionSection());
    SearchOutcome outcome = search(bytes);
    EXPECT_TRUE(outcome.found) << position << outcome.err;
    EXPECT_EQ(outcome.trailingBytes, static_cast<off_t>(size - position - 40)) << position;
  }
}

TEST_F(TrailerSearchTest, StartBeyondTheEndFailsTheFirstRead) {
  writeFile(path("file"), junk(100) + versionSection());
  // The file has 140 bytes, so from 120 only 20 are left: the seek works, but the 32-byte read
  // comes up short and has its own message.
  SearchOutcome outcome = searchFile(path("file"), 120);
  EXPECT_FALSE(outcome.found);
  EXPECT_EQ(outcome.err, "-E- Failed to read version pattern : 'the/package'\n");
}

TEST_F(TrailerSearchTest, TheBareStubHoldsNoVersionSection) {
  SearchOutcome outcome = search(readFile(stubUnderTest()));
  EXPECT_FALSE(outcome.found);
  EXPECT_EQ(outcome.err, NOT_FOUND);
}

// The same search for a reader with words of its own: a file without version section is
// left to it, silently; every other failure still writes the stub's message.
TEST_F(TrailerSearchTest, SearchLeavesAMissingSectionToTheCaller) {
  // The file of exactly 32 bytes starts its search at position 0, which is not probed, so even a
  // complete pattern there counts as missing.
  struct Case {
    const char* what;
    std::string bytes;
    VersionSearch result;
    std::string err;
  } cases[] = {
      {"no section", junk(5000), VersionSearch::MISSING, ""},
      {"shorter than a pattern field", "tiny", VersionSearch::MISSING, ""},
      {"exactly a pattern field", fixedField(TEST_VERSION_PATTERN, 32), VersionSearch::MISSING, ""},
      {"layout 2.1", junk(100) + versionSection("2.1"), VersionSearch::FAILED,
       "-E- Extractor layout version : '2.1' differs than expected '2.0', make sure generator and sfx_stub versions "
       "are matched\n"},
      {"a package", junk(100) + versionSection() + junk(7), VersionSearch::FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path("file"), c.bytes);
    FILE* stream = std::fopen(path("file").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    off_t trailingBytes = 0;
    testing::internal::CaptureStderr();
    VersionSearch result = searchVersionSection(stream, static_cast<off_t>(c.bytes.size()) - 32, trailingBytes,
                                                "the/package");
    std::string err = testing::internal::GetCapturedStderr();
    (void)std::fclose(stream);  // read only: nothing to lose
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.result));
    EXPECT_EQ(err, c.err);
    if (c.result == VersionSearch::FOUND) {
      EXPECT_EQ(trailingBytes, 7);
    }
  }
  // The stub's own search still words both kinds of missing section its way.
  EXPECT_EQ(search(junk(5000)).err, NOT_FOUND);
  // Four bytes put the start at -28. This search reports the failed seek, where
  // searchVersionSection above returned MISSING without a word.
  EXPECT_EQ(search("tiny").err, "-E- Failed to seek version Pattern offset, file : 'the/package'\n");
}

// The version search scans the stub's own image, so the stub must never hold the patterns
// in forward order.
TEST(StubImage, HoldsNeitherPatternInForwardOrder) {
  const std::string image = readFile(stubUnderTest());
  // An empty image would pass both checks below without proving anything.
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.find(TEST_VERSION_PATTERN), std::string::npos);
  EXPECT_EQ(image.find(TEST_EXTRA_TOOL_PATTERN), std::string::npos);
}

// Reuses the scratch files of the search tests, but calls the probe at one given position: it
// looks there and does not scan.
class ExtraToolProbeTest : public TrailerSearchTest {
 protected:
  struct ProbeOutcome {
    bool ok = false;
    off_t extraToolBytes = -1;
    std::vector<std::string> commands;
    std::string err;
  };

  // `held` is what the list of commands holds before the probe.
  ProbeOutcome probe(const std::string& bytes, off_t position, const std::vector<std::string>& held = {}) {
    writeFile(path("file"), bytes);
    ProbeOutcome outcome;
    FILE* stream = std::fopen(path("file").c_str(), "rb");
    testing::internal::CaptureStderr();
    // A value no case expects, so an expected 0 shows that the probe itself cleared the count when
    // it found no section.
    outcome.extraToolBytes = 12345;
    outcome.commands = held;
    outcome.ok = readExtraToolSections(stream, position, outcome.extraToolBytes, outcome.commands, "the/package");
    outcome.err = testing::internal::GetCapturedStderr();
    (void)std::fclose(stream);  // read only: nothing to lose
    return outcome;
  }
};

TEST_F(ExtraToolProbeTest, ProbeTable) {
  const std::string head = junk(300);
  const std::string field = fixedField(TEST_EXTRA_TOOL_PATTERN, 32);
  // Fills the command field to its last byte, leaving no NUL, so the reader must end the string by
  // the field's size.
  const std::string longCommand(256, 'c');
  struct Case {
    const char* name;
    std::string bytes;
    off_t position;
    bool ok;
    off_t extraToolBytes;
    std::vector<std::string> commands;
    std::string err;
  };
  // A section counts 288 bytes, 32 for the pattern and 256 for the command. A missing section is a
  // success with 0 bytes and no command; only a read that comes up short fails, and then nothing
  // is added to the list.
  const std::vector<Case> cases = {
      {"section present", head + field + fixedField("./post --all", 256), 300, true, 288, {"./post --all"}, ""},
      {"command without NUL", head + field + longCommand, 300, true, 288, {longCommand}, ""},
      {"no section", head + junk(288), 300, true, 0, {}, ""},
      {"pattern with a non-NUL byte after it",
       head + fixedField(std::string(TEST_EXTRA_TOOL_PATTERN) + "x", 32) + junk(256), 300, true, 0, {}, ""},
      {"junk behind the pattern's NUL",
       head + std::string(TEST_EXTRA_TOOL_PATTERN) + std::string(1, '\0') + junk(10) + fixedField("cmd", 256), 300,
       true, 288, {"cmd"}, ""},
      {"position 0 is not probed", field + fixedField("cmd", 256), 0, true, 0, {}, ""},
      {"negative position is not probed", field + fixedField("cmd", 256), -5, true, 0, {}, ""},
      {"section near the start of the file", "x" + field + fixedField("cmd", 256), 1, true, 288, {"cmd"}, ""},
      {"fewer than 32 bytes", head + junk(31), 300, false, 0, {},
       "-E- Failed to read extra tool Pattern : 'the/package'\n"},
      {"fewer than 256 command bytes", head + field + junk(255), 300, false, 0, {},
       "-E- Failed to read extra tool cmd : 'the/package'\n"},
  };
  for (const Case& c : cases) {
    ProbeOutcome outcome = probe(c.bytes, c.position);
    EXPECT_EQ(outcome.ok, c.ok) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.commands, c.commands) << c.name;
    if (c.ok) {
      EXPECT_EQ(outcome.extraToolBytes, c.extraToolBytes) << c.name;
    }
  }
}

TEST_F(ExtraToolProbeTest, AppendsToWhatTheListHolds) {
  ProbeOutcome outcome =
      probe(junk(10) + fixedField(TEST_EXTRA_TOOL_PATTERN, 32) + fixedField("later", 256), 10, {"earlier"});
  EXPECT_TRUE(outcome.ok);
  // Order matters here: the command already held stays first and the one read from the file
  // follows it.
  EXPECT_EQ(outcome.commands, (std::vector<std::string>{"earlier", "later"}));
}

}  // namespace
