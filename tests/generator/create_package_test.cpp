// Packages written by create, checked byte by byte against the layout the stub reads:
// stub, archive, command section, archive length, extra-tool section, version section,
// nothing more; mode 0755; reproducible; the installed stub found without --stub.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

// Fixture for the create runs: SetUp puts a stub and a small archive into the scratch directory,
// and the tests hand both to create() by path. The tests then take the written package apart, or
// run it, so a change of the trailer's layout shows up in several of them at once.
class CreatePackageTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    stub = makeStub(path("stub"));
    zip = path("payload.zip");
    // The tool entry is a regular file with its execute bits and the bundle has the name
    // %ca-bundle.crt% asks for, so a plain template over this archive draws no warning. A failure
    // to write it is fatal here, and gtest then does not run the test body.
    ASSERT_TRUE(
        writeZip(zip, {fileEntry("tool", "#!/bin/sh\necho tool\n", 0100755), fileEntry("ca-bundle.crt", "certs\n")}));
  }

  // Puts the subcommand before the arguments, keeps their order and hands the result back
  // unchecked, so the same helper serves runs that must succeed and runs that must be refused.
  ProcessResult create(const std::vector<std::string>& arguments, const ProcessOptions& options = ProcessOptions()) {
    std::vector<std::string> all = {"create"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runGenerator(all, options);
  }

  std::string stub, zip;
};

// Looks at the package twice: through decodeTrailer, and at offsets counted here from the end of
// the file, so that a mistake shared by writer and decoder about the byte order would still be
// seen. The cases write to one path, so each later case also replaces the package of the case
// before.
TEST_F(CreatePackageTest, LayoutWithAndWithoutExtraTool) {
  std::string longest(256, 'q');  // fills its field: no NUL after it
  struct Case {
    bool extraTool;
    std::string commandTemplate;
    std::string extraToolCommand;
  } cases[] = {
      {false, "tool --cert %ca-bundle.crt% %argv%", ""},
      {true, "tool %argv%", "tool --after %device%"},
      {true, longest, longest},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters because the longest template is 256 letters and would flood a failure
    // message.
    SCOPED_TRACE(c.commandTemplate.substr(0, 20));
    std::string package = path("pkg");
    std::vector<std::string> arguments = {"--stub", stub, "--zip", zip, "--cmd", c.commandTemplate, "-o", package};
    if (c.extraTool) {
      arguments.insert(arguments.end(), {"--extra-tool", c.extraToolCommand});
    }
    ProcessResult result = create(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("-E- "), std::string::npos) << result.err;
    EXPECT_EQ(modeOf(package) & 07777, 0755u);

    std::string bytes = readFile(package);
    std::string stubBytes = readFile(stub), zipBytes = readFile(zip);
    // Without an extra tool the trailer is 256 bytes of command, 4 of archive length and 40 of
    // version section: 300. The extra-tool section adds a pattern field of 32 bytes and a command
    // of 256, which makes 588.
    std::size_t trailerSize = c.extraTool ? 588 : 300;
    // The exact sum leaves no room for padding or bytes after the trailer. It is fatal because the
    // checks below index from the end by trailerSize and would read the wrong bytes in a package
    // of another size.
    ASSERT_EQ(bytes.size(), stubBytes.size() + zipBytes.size() + trailerSize);
    EXPECT_TRUE(bytes.compare(0, stubBytes.size(), stubBytes) == 0) << "stub first, byte for byte";
    EXPECT_TRUE(bytes.compare(stubBytes.size(), zipBytes.size(), zipBytes) == 0) << "archive next, unchanged";

    DecodedTrailer trailer = decodeTrailer(bytes, c.extraTool);
    EXPECT_EQ(trailer.commandField, padded(c.commandTemplate, 256));
    EXPECT_EQ(trailer.archiveLength, zipBytes.size());
    if (c.extraTool) {
      EXPECT_EQ(trailer.extraToolField, padded("KUVO_EXTRA_TOOL_PATT:", 32) + padded(c.extraToolCommand, 256));
    }
    EXPECT_EQ(trailer.versionSection, expectedVersionSection());
    // The archive length field is big-endian.
    std::size_t lengthAt = bytes.size() - trailerSize + 256;
    // For an archive of 418 bytes, 0x1a2, the last byte of the field is 0xa2 and the one before it
    // 0x01. The cast matters where char is signed: 0xa2 would compare as a negative number. The
    // first byte is zero as long as the archive stays below 16 MiB, which this one does by far.
    EXPECT_EQ(static_cast<unsigned char>(bytes[lengthAt + 3]), zipBytes.size() & 0xff);
    EXPECT_EQ(static_cast<unsigned char>(bytes[lengthAt + 2]), (zipBytes.size() >> 8) & 0xff);
    EXPECT_EQ(bytes[lengthAt], '\0');
    EXPECT_EQ(listDir(scratch), (std::vector<std::string>{"payload.zip", "pkg", "stub"})) << "no temporary left";
  }
}

// The refused run must leave the old file as it was, bytes included, so a package may only take
// its place once it is complete. The old file has mode 0644 to show that the new package gets 0755
// and does not inherit the mode of what it replaces.
TEST_F(CreatePackageTest, ReplacesAnExistingPackageOnlyWhenItSucceeds) {
  std::string package = path("pkg");
  writeFile(package, "the old package\n", 0644);
  // An empty template is the cheapest way to have create refuse after it was given a valid stub,
  // archive and output path.
  ProcessResult refused = create({"--stub", stub, "--zip", zip, "--cmd", "", "-o", package});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(readFile(package), "the old package\n");
  ProcessResult result = create({"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", package});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(sizeOf(package), sizeOf(stub) + sizeOf(zip) + 300);
  EXPECT_EQ(modeOf(package) & 07777, 0755u);
}

// An extra-tool section of 288 bytes would start 328 bytes before the package's end, ahead of the
// 40 bytes of version section. In a package without one the archive ends 300 bytes before the end,
// so that place falls 28 bytes inside the archive's tail. Create has to refuse such an archive,
// since the package could be read in two ways.
TEST_F(CreatePackageTest, ArchiveCommentThatWouldReadAsAnExtraToolSection) {
  // A comment ending in the extra-tool pattern and a NUL, 28 bytes before the command
  // section: the stub would take the archive's tail for an extra-tool section.
  std::string comment = "xx" + std::string("KUVO_EXTRA_TOOL_PATT:") + std::string(1, '\0') + "pad!!!";
  // Guards the arithmetic of the comment: 2 bytes of filler, 21 of pattern, 1 NUL and 6 of
  // padding. The pattern must begin 28 bytes before the end, 21 + 1 + 6, or the test would pass an
  // archive that is not ambiguous.
  ASSERT_EQ(comment.size(), 30u);
  std::string bytes = readFile(zip);
  // A zip without a comment ends in the comment's length, two bytes, low byte first. Setting only
  // the low byte is enough for 30, and the archive stays valid once the comment is appended.
  bytes[bytes.size() - 2] = static_cast<char>(comment.size());
  std::string tricky = path("tricky.zip");
  writeFile(tricky, bytes + comment);
  std::string package = path("pkg");
  ProcessResult result = create({"--stub", stub, "--zip", tricky, "--cmd", "tool", "-o", package});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("The archive's last bytes would read as an extra-tool section"), std::string::npos)
      << result.err;
  EXPECT_FALSE(pathExists(package));
  EXPECT_EQ(listDir(scratch), (std::vector<std::string>{"payload.zip", "stub", "tricky.zip"}));
  // With an extra-tool section of its own, the comment lies elsewhere and is harmless.
  result = create({"--stub", stub, "--zip", tricky, "--cmd", "tool", "--extra-tool", "tool", "-o", package});
  // The place 328 bytes before the end now holds the section create wrote itself, so the same
  // archive is accepted.
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Two runs that differ in output path, time zone and the modification time of a payload file must
// give equal bytes. Zip entries carry a local time without a zone, so the time zone is a likely
// way for the surroundings to leak into the archive.
TEST_F(CreatePackageTest, SameInputsGiveTheSamePackage) {
  makeDirs(path("payload/sub"));
  writeFile(path("payload/tool"), "#!/bin/sh\n", 0755);
  writeFile(path("payload/sub/data"), std::string(5000, 'd'), 0644);
  writeFile(path("bundle.crt"), "certs\n");
  ProcessOptions options;
  options.environment = {"SOURCE_DATE_EPOCH=1700000000"};
  // The list ends in -o so that each run only has to append its own output path; nothing may be
  // added after that option here.
  std::vector<std::string> common = {"--stub",
                                     stub,
                                     "--dir",
                                     path("payload"),
                                     "--ca-bundle",
                                     path("bundle.crt"),
                                     "--cmd",
                                     "tool --cert %ca-bundle.crt%",
                                     "--extra-tool",
                                     "tool %device%",
                                     "-o"};
  std::vector<std::string> first = common, second = common;
  first.push_back(path("one"));
  second.push_back(path("two"));
  ProcessResult result = create(first, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Touch the payload between the runs: the fixed time wins.
  writeFile(path("payload/sub/data"), std::string(5000, 'd'), 0644);
  options.environment.push_back("TZ=Asia/Tokyo");
  result = create(second, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFile(path("one")), readFile(path("two")));

  // The archive inside reads back: the payload, sorted, with the bundle at the top.
  std::string bytes = readFile(path("one"));
  DecodedTrailer trailer = decodeTrailer(bytes, true);
  // The archive lies directly before the trailer, so its start is the package's size less 588, for
  // a package with an extra tool, less the length the trailer records.
  std::string archive = bytes.substr(bytes.size() - 588 - trailer.archiveLength, trailer.archiveLength);
  writeFile(path("carved.zip"), archive);
  EXPECT_EQ(entryNames(readZipEntries(path("carved.zip"))),
            (std::vector<std::string>{"ca-bundle.crt", "sub/", "sub/data", "tool"}));
  EXPECT_EQ(bytes.compare(0, sizeOf(stub), readFile(stub)), 0);
}

// The generator looks for the stub relative to where it lies itself, so the test copies it into a
// prefix of its own. The first run, before the stub is there, proves that the second one finds
// this stub and not one installed on the machine.
TEST_F(CreatePackageTest, InstalledStubFoundBesideTheGenerator) {
  // The installed layout: bin/kuv_fwsfx_gen and lib/kuv_fwsfx/sfx_stub.
  makeDirs(path("prefix/bin"));
  makeDirs(path("prefix/lib/kuv_fwsfx"));
  std::string generator = path("prefix/bin/kuv_fwsfx_gen");
  writeFile(generator, readFile(generatorUnderTest()), 0755);
  std::string package = path("pkg");
  // Started by path and not through create(), so that the copy in the prefix is what runs.
  ProcessResult missing = runProcess(generator, {"create", "--zip", zip, "--cmd", "tool", "-o", package});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("No --stub given and no installed stub found at '" + path("prefix/bin/") +
                             "../lib/kuv_fwsfx/sfx_stub'"),
            std::string::npos)
      << missing.err;
  writeFile(path("prefix/lib/kuv_fwsfx/sfx_stub"), readFile(stub), 0755);
  ProcessResult result = runProcess(generator, {"create", "--zip", zip, "--cmd", "tool", "-o", package});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFile(package).compare(0, sizeOf(stub), readFile(stub)), 0);
}

// One archive provokes all the warnings about programs: an entry without execute bits, a directory
// and a missing name. Each case checks that the expected texts appear, then counts lines, because
// a search alone would not notice a warning too many.
TEST_F(CreatePackageTest, Warnings) {
  std::string odd = path("odd.zip");
  ZipEntrySpec directory = fileEntry("dir/", "", 040755);
  directory.deflate = false;
  // The entry named locked has a Unix mode whose permission bits are all zero. That is a recorded
  // mode, unlike an entry that records none, and it gets a warning of its own.
  ASSERT_TRUE(writeZip(odd, {fileEntry("tool", "#!/bin/sh\n", 0100755), fileEntry("plain", "not executable\n", 0100644),
                             fileEntry("locked", "mode 0\n", 0100000), directory}));
  // The user's arguments would be dropped.
  const std::string NO_ARGV = "--cmd: the template has no %argv%, so the arguments a user gives the package reach no program; write %argv% where the program takes them";
  // The warnings are matched as the text right after "-W- ", so an entry may stop before the end
  // of a long message. The line about the locked entry is listed only in the first case; the count
  // below adds it for the others.
  struct Case {
    std::string commandTemplate;
    std::string extraTool;  // empty: none
    std::vector<std::string> warnings;
  } cases[] = {
      {"tool %argv%", "", {"Entry 'locked' has mode 0; it will be extracted unreadable"}},
      {"missing --x", "", {"The template's program 'missing' is not a file in the archive", NO_ARGV}},
      {"./plain", "", {"The template's program 'plain' is not executable in the archive", NO_ARGV}},
      {"dir/", "", {"The template's program 'dir/' is not a file in the archive", NO_ARGV}},
      {"tool %device%", "", {"The template uses %device%, which only the extra-tool command expands", NO_ARGV}},
      {"tool",
       "tool %argv% %current-dir% %ca-bundle.crt%",
       {NO_ARGV, "The extra-tool command uses %argv%, which only the main command expands",
        "The extra-tool command uses %current-dir%, which only the main command expands",
        "The extra-tool command uses %ca-bundle.crt%, which only the main command expands"}},
      {"tool --workdir=%current-dir%",
       "",
       {NO_ARGV, "--cmd: %current-dir% is joined to other text in '--workdir=%current-dir%'; it fills in two words, "
        "--current-dir \"<start directory>/ \", so give it a word of its own"}},
      {"tool %current-dir%%argv%", "", {"--cmd: %current-dir% is joined to other text in '%current-dir%%argv%'"}},
      {"tool %ARGV% %argv --cert %cabundle% %current_dir%",
       "",
       {NO_ARGV, "--cmd: '%ARGV%' looks like a mistyped placeholder and stays as written; the placeholders are %argv%, "
        "%current-dir%, %ca-bundle.crt% and, in --extra-tool, %device%",
        "--cmd: '%argv' looks like a mistyped placeholder", "--cmd: '%cabundle%' looks like a mistyped placeholder",
        "--cmd: '%current_dir%' looks like a mistyped placeholder"}},
      {"tool", "tool %Device% %devise%",
       {NO_ARGV, "--extra-tool: '%Device%' looks like a mistyped placeholder",
        "--extra-tool: '%devise%' looks like a mistyped placeholder"}},
      // Percent signs of other programs are no slips.
      {"tool +%Y-%m-%d %s 100% %% %PATH%", "", {NO_ARGV}},
      {"tool", "true %device%",
       {NO_ARGV, "The extra-tool command's program 'true' is not a file in the archive; the stub runs it from the unpacked "
        "archive, never from PATH"}},
      {"tool", "./plain", {NO_ARGV, "The extra-tool command's program 'plain' is not executable in the archive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandTemplate);
    std::string package = path("pkg");
    std::vector<std::string> arguments = {"--stub", stub, "--zip", odd, "--cmd", c.commandTemplate, "-o", package};
    if (!c.extraTool.empty()) {
      arguments.insert(arguments.end(), {"--extra-tool", c.extraTool});
    }
    ProcessResult result = create(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The package is removed at the end of each pass, so finding it here means that this run wrote
    // it.
    EXPECT_TRUE(pathExists(package)) << "a warning does not refuse";
    for (const std::string& warning : c.warnings) {
      EXPECT_NE(result.err.find("-W- " + warning), std::string::npos) << result.err;
    }
    // The mode-0 entry is warned about every time; nothing else is.
    std::size_t lines = 0;
    for (char ch : result.err) {
      lines += ch == '\n';
    }
    // For the template "tool" with three main-command placeholders in the extra tool, four
    // warnings are listed and the locked entry adds one: five lines. This relies on each warning
    // being a single line and on just one case having the template "tool %argv%", the one that
    // lists the locked entry itself.
    EXPECT_EQ(lines, c.warnings.size() + (c.commandTemplate == "tool %argv%" ? 0 : 1)) << result.err;
    (void)unlink(package.c_str());
  }
  // A clean package warns about nothing.
  ProcessResult clean = create({"--stub", stub, "--zip", zip, "--cmd", "./tool %argv%", "-o", path("pkg")});
  EXPECT_EQ(clean.exitCode, 0);
  // The template says "./tool" and the archive "tool": the leading "./" must not make the program
  // look missing.
  EXPECT_EQ(clean.err, "");
}

// Strict mode still prints the warnings, so the user sees all of them in one run, and only then
// refuses. The option is given first in one run and in the middle in the other, as its position
// must not matter.
TEST_F(CreatePackageTest, StrictMakesEveryWarningAnError) {
  std::string package = path("pkg");
  ProcessResult result = create({"--strict", "--stub", stub, "--zip", zip, "--cmd", "missing %ARGV%", "-o", package});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("-W- The template's program 'missing' is not a file in the archive"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("-W- --cmd: '%ARGV%' looks like a mistyped placeholder"), std::string::npos) << result.err;
  // The third warning is the one about a template without %argv%: the misspelt %ARGV% does not
  // count as the placeholder.
  EXPECT_NE(result.err.find("-E- --strict: 3 warnings above, so no package was written\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(listDir(scratch), (std::vector<std::string>{"payload.zip", "stub"})) << "nothing written";
  result = create({"--stub", stub, "--zip", zip, "--cmd", "./tool %argv%", "--strict", "-o", package});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

// Templates whose own quoting leaves the placeholders bare: accepted, and every argument,
// however hostile, reaches the program as one word and runs nothing.
TEST_F(CreatePackageTest, BarePlaceholdersBesideQuotedText) {
  std::string echoZip = path("echo.zip");
  // The fixture's own tool prints a fixed word, so this test needs an archive whose tool prints
  // each argument in brackets on a line of its own.
  ASSERT_TRUE(writeZip(echoZip, {fileEntry("tool", ECHO_TOOL, 0100755)}));
  // Each argument breaks a different kind of careless quoting: a blank splits words, the two
  // substitutions run commands, the single and the double quote end a quoted string early, and the
  // lone backslash would escape whatever follows it.
  const std::vector<std::string> hostile = {"two words", "$(touch made-by-dollar)", "`touch made-by-backquote`",
                                            "it's", "a\"b", "\\"};
  std::string hostileLines;
  for (const std::string& argument : hostile) {
    hostileLines += "[" + argument + "]\n";
  }
  // The template itself is shell text and is meant to be expanded: $(echo x) prints [x]. Only what
  // the user passes must stay literal, which is why the expected output is the template's own
  // words followed by the same hostile lines in each case.
  struct Case {
    std::string commandTemplate;
    std::string before;  // what the template's own words print before the arguments
  } cases[] = {
      {"tool \"quoted text\" %argv%", "[quoted text]\n"},
      {"tool 'it'\\''s' %argv%", "[it's]\n"},
      {"tool \"a\\\"b\" %argv%", "[a\"b]\n"},
      {"tool \\\" %argv%", "[\"]\n"},
      {"tool $(echo x) \"y z\" %argv% # the arguments", "[x]\n[y z]\n"},
      {"tool \\ #x %argv%", "[ #x]\n"},  // an escaped blank starts no comment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandTemplate);
    std::string package = path("pkg");
    ProcessResult result = create({"--stub", stub, "--zip", echoZip, "--cmd", c.commandTemplate, "-o", package});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ProcessResult run = runPackage(package, hostile, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.before + hostileLines) << run.err;
    // The output could match although a command ran as well, so the files the touch commands name
    // are looked for too.
    EXPECT_FALSE(pathExists(path("made-by-dollar")));
    EXPECT_FALSE(pathExists(path("made-by-backquote")));
  }
}

TEST_F(CreatePackageTest, ArchiveNamesStartingWithDotSlash) {
  if (access("/usr/bin/bsdtar", X_OK) != 0) {
    GTEST_SKIP() << "needs bsdtar (libarchive-tools, scripts/setup.sh)";
  }
  makeDirs(path("src"));
  // With the template below, $1 is --cert and $2 the path put in for %ca-bundle.crt%. Printing
  // that file shows that the path leads to the unpacked bundle, not merely that some text was
  // filled in.
  writeFile(path("src/tool"), std::string(ECHO_TOOL) + "cat \"$2\"\n", 0755);
  writeFile(path("src/ca-bundle.crt"), "the bundle\n");
  ProcessOptions options;
  options.workingDir = path("src");
  ProcessResult made =
      runProcess("/usr/bin/bsdtar", {"-a", "-cf", path("dot.zip"), "./tool", "./ca-bundle.crt"}, options);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Checks the premise: if bsdtar dropped the "./" from the names, the rest would pass without
  // testing anything.
  ASSERT_EQ(entryNames(readZipEntries(path("dot.zip"))), (std::vector<std::string>{"./tool", "./ca-bundle.crt"}));
  std::string package = path("pkg");
  ProcessResult result =
      create({"--stub", stub, "--zip", path("dot.zip"), "--cmd", "tool --cert %ca-bundle.crt% %argv%", "-o", package});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "") << "no warning about the program";
  ProcessResult run = runPackage(package, {"x"}, scratch);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Searched for and not compared whole, because the line before holds the path of the unpacked
  // bundle, which the test does not know in advance.
  EXPECT_NE(run.out.find("[x]\nthe bundle\n"), std::string::npos) << run.out << run.err;
}

TEST_F(CreatePackageTest, EntriesWithoutAUnixModeAreNamed) {
  // Twelve entries from another system beside a program that has its mode.
  std::vector<ZipEntrySpec> entries = {fileEntry("tool", ECHO_TOOL, 0100755)};
  for (int i = 1; i <= 12; ++i) {
    // Mode 0 together with a host other than Unix means that no mode was recorded at all, so the
    // warning differs from the one for a Unix entry of mode 0.
    ZipEntrySpec entry = fileEntry("DOC" + std::to_string(i) + ".TXT", "text\r\n", 0);
    entry.unixHost = false;
    entries.push_back(entry);
  }
  std::string mixed = path("mixed.zip");
  ASSERT_TRUE(writeZip(mixed, entries));
  std::string package = path("pkg");
  ProcessResult result = create({"--stub", stub, "--zip", mixed, "--cmd", "tool %argv%", "-o", package});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string expected;
  // The first ten entries are named and the remaining two only counted. The whole of stderr is
  // compared below, so the tool entry, which has its mode, must not be mentioned and the order
  // must be that of the archive.
  for (int i = 1; i <= 10; ++i) {
    expected += "-W- Entry 'DOC" + std::to_string(i) +
                ".TXT' records no Unix mode (the archive was made on another system); the stub will extract it "
                "with mode 0644 less the umask\n";
  }
  expected += "-W- ... and 2 more entries without a Unix mode\n";
  EXPECT_EQ(result.err, expected);
  ProcessResult run = runPackage(package, {"runs"}, scratch);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "[runs]\n");
}

// The output lies in the directory being packed. Without the exclusion the second package would
// contain the first, and each further run would grow it.
TEST_F(CreatePackageTest, OutputInsideThePayloadIsLeftOut) {
  makeDirs(path("payload"));
  writeFile(path("payload/tool"), ECHO_TOOL, 0755);
  std::string package = path("payload/out.run");
  // The second run finds the first one's package where it writes its own.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ProcessResult result = create({"--stub", stub, "--dir", path("payload"), "--cmd", "tool %argv%", "-o", package});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(listDir(path("payload")), (std::vector<std::string>{"out.run", "tool"}));
    std::string bytes = readFile(package);
    DecodedTrailer trailer = decodeTrailer(bytes, false);
    // The sizes are unsigned: a recorded length too large for the file would make the subtraction
    // below wrap around, and substr would throw instead of the test failing with a clear message.
    ASSERT_LE(trailer.archiveLength + 300u, bytes.size());
    writeFile(path("carved.zip"), bytes.substr(bytes.size() - 300 - trailer.archiveLength, trailer.archiveLength));
    EXPECT_EQ(entryNames(readZipEntries(path("carved.zip"))), std::vector<std::string>{"tool"});
    ProcessResult ran = runPackage(package, {"ok"}, scratch);
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.out, "[ok]\n");
  }
}

TEST_F(CreatePackageTest, PayloadFileBeyondFourGiBGetsZip64Sizes) {
  if (std::getenv("SFX_LONG_TESTS") == nullptr) {
    GTEST_SKIP() << "deflates 4.3 GiB (about half a minute); SFX_LONG_TESTS=1 runs it";
  }
  if (access("/usr/bin/unzip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP unzip is not installed (scripts/setup.sh)";
  }
  // Sparse zeros: the archive stays small, only the entry's sizes need zip64.
  const long long size = 4600000000LL;
  makeDirs(path("payload"));
  writeFile(path("payload/tool"), "#!/bin/sh\n", 0755);
  writeFile(path("payload/zeros"), "");
  // Truncating upwards gives the file its size without writing data. 4600000000 is above
  // 4294967295, the most a 32-bit size field can hold; cut to 32 bits it would read 305032704.
  ASSERT_EQ(truncate(path("payload/zeros").c_str(), size), 0);
  std::string package = path("pkg");
  ProcessResult result = create({"--stub", stub, "--dir", path("payload"), "--cmd", "./tool", "-o", package});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string bytes = readFile(package);
  DecodedTrailer trailer = decodeTrailer(bytes, false);
  writeFile(path("carved.zip"), bytes.substr(bytes.size() - 300 - trailer.archiveLength, trailer.archiveLength));
  // Info-ZIP serves as an independent reader: -t unpacks every entry and checks its CRC-32, and
  // the listing after it shows the size that was recorded.
  result = runProcess("/usr/bin/unzip", {"-tq", path("carved.zip")});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  result = runProcess("/usr/bin/unzip", {"-Z", "-l", path("carved.zip"), "zeros"});
  EXPECT_NE(result.out.find(std::to_string(size)), std::string::npos) << result.out;

  // Reading it back through minizip works where unsigned long has 32 bits, as in the
  // i386 product: minizip 1.1 of a 64-bit host reports the size as 0xffffffff instead
  // of taking the zip64 size from the extra field, and then fails the entry's CRC-32.
  std::string generator = readFile(generatorUnderTest());
  // Byte 4 of an ELF file is its class, and 1 stands for 32-bit. The length check comes first so
  // that a short file is not indexed past its end. The skip comes late on purpose: the checks with
  // unzip have already run by then.
  if (generator.size() < 5 || generator[4] != 1) {
    GTEST_SKIP() << "the generator under test is no 32-bit ELF; its minizip misreads zip64 sizes";
  }
  result = runGenerator({"list", package});
  // The blanks on both sides make sure the size is a whole column and not part of a longer number.
  EXPECT_NE(result.out.find(" " + std::to_string(size) + " "), std::string::npos) << result.out;
  result = runGenerator({"verify", package});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace

namespace {

// Needs no prepared archive: its test packs a directory and makes its own stub.
class CreateVerbosityTest : public ScratchDirTest {};

// Packs the same payload three times, plain, quiet and verbose, with a template that is sure to
// draw warnings. The payload is not touched between the runs, so the packages can be compared byte
// for byte.
TEST_F(CreateVerbosityTest, QuietKeepsErrorsOnlyVerboseNamesEveryEntry) {
  std::string stub = makeStub(path("stub"));
  makeDirs(path("payload/lib"));
  writeFile(path("payload/tool"), "#!/bin/sh\n", 0755);
  writeFile(path("payload/lib/data"), std::string(1000, 'd'));
  // The template names a program the archive lacks: a warning, not an error.
  std::vector<std::string> create = {"create", "--stub", stub, "--dir", path("payload"), "--cmd", "missing"};

  std::vector<std::string> plain = create;
  plain.insert(plain.end(), {"-o", path("plain.run")});
  ProcessResult result = runGenerator(plain);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("-W- "), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");

  std::vector<std::string> quiet = create;
  quiet.insert(quiet.end(), {"--quiet", "-o", path("quiet.run")});
  result = runGenerator(quiet);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(path("quiet.run")), readFile(path("plain.run"))) << "-q changes the messages only";

  std::vector<std::string> verbose = create;
  verbose.insert(verbose.end(), {"-v", "-o", path("verbose.run")});
  result = runGenerator(verbose);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Read straight from the package, with the stub before the archive and the trailer after it; no
  // carving is needed to get the entry names that the verbose lines are checked against.
  std::vector<ReadEntry> entries = readZipEntries(path("verbose.run"));
  ASSERT_EQ(entryNames(entries), (std::vector<std::string>{"lib/", "lib/data", "tool"}));
  EXPECT_EQ(result.out.find("lib/: 0 bytes, 0 in the archive\n"), 0u) << result.out;
  // The newline before the name ties it to the start of a line. The size in the archive is left
  // open, as it depends on how well the data deflates.
  EXPECT_NE(result.out.find("\nlib/data: 1000 bytes, "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\ntool: 10 bytes, "), std::string::npos) << result.out;
  // Three lines for three entries: the directory gets one too, and nothing else goes to stdout.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
  EXPECT_NE(result.err.find("-W- "), std::string::npos) << "-v keeps the warnings:\n" << result.err;
}

}  // namespace
