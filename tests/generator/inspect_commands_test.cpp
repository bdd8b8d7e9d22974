// info, list and verify on packages made by create and on hand-damaged ones: every field
// as the stub reads it, the entries, the integrity verdict, the error paths, and that
// nothing is ever written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

// 4000 identical bytes, put in the payload without compression, so the same run can be found
// verbatim in a finished package. The damage tests search for it to learn where the entry's data
// lies.
const std::string STORED_DATA(4000, 'A');

// The digest as coreutils computes it, independent of the generator's hash library.
std::string sha256sumOf(const std::string& file) {
  // Takes the digest from the front of the "digest  name" line that sha256sum prints, cutting at
  // the first blank. A failed run is reported here but does not stop the caller, whose comparison
  // then fails as well.
  ProcessResult result = runProcess("/usr/bin/sha256sum", {file});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out.substr(0, result.out.find(' '));
}

// Gives each test a fresh stub, a four-entry payload and two packages built from them by the real
// create command. Tests may damage or extend these files freely, because SetUp builds them again
// for the next test.
class InspectTest : public ScratchDirTest {
 protected:
  // The base SetUp comes first, since path() and the scratch directory belong to it. The ASSERTs
  // matter here: after a fatal failure in SetUp, GoogleTest skips the test body, so no test runs
  // against a package that was not built.
  void SetUp() override {
    ScratchDirTest::SetUp();
    stub = makeStub(path("stub"));
    zip = path("payload.zip");
    ZipEntrySpec stored = fileEntry("data/blob", STORED_DATA);
    // Stored rather than deflated, so that changing one byte leaves the entry readable and just
    // its checksum wrong. With deflate, the 4000-byte run would not appear in the package at all.
    stored.deflate = false;
    ZipEntrySpec bundle = fileEntry("ca-bundle.crt", "certs\n", 0100640);
    // The last moment of a year, so a month or day that is off by one shows up in the listing. The
    // seconds are even because a ZIP timestamp counts in steps of two: 59 could not be stored
    // exactly.
    bundle.year = 2019;
    bundle.month = 12;
    bundle.day = 31;
    bundle.hour = 23;
    bundle.minute = 59;
    bundle.second = 58;
    // The modes are full Unix st_mode values: 040755 is a directory, 0104755 a regular file with
    // the set-user-ID bit. The order given here is the order the list and verify tests expect in
    // the output.
    ASSERT_TRUE(writeZip(
        zip, {fileEntry("data/", "", 040755), stored, fileEntry("tool", std::string(3000, 't'), 0104755), bundle}));
    package = path("pkg");
    ProcessResult result = runGenerator({"create", "--stub", stub, "--zip", zip, "--cmd", "tool %argv%", "--extra-tool",
                                         "tool --after %device%", "-o", package});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    plain = path("plain");
    // The second package leaves out --extra-tool, so its trailer has no extra-tool section and its
    // command section sits closer to the end.
    result = runGenerator({"create", "--stub", stub, "--zip", zip, "--cmd", "tool", "-o", plain});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // Runs a read-only subcommand and checks that it changed nothing on disk.
  ProcessResult inspect(const std::string& command, const std::string& target) {
    // Both snapshots are taken before the run: the directory tree to catch files added or removed,
    // the target's bytes to catch a rewrite in place. A missing target or a directory gives an
    // empty string, and the byte comparison below is then skipped.
    std::vector<std::string> before = listTree(scratch);
    std::string bytes = pathExists(target) && !isDirectory(target) ? readFile(target) : "";
    ProcessResult result = runGenerator({command, target});
    EXPECT_EQ(listTree(scratch), before) << command << " wrote something";
    if (!bytes.empty()) {
      EXPECT_EQ(readFile(target), bytes) << command << " changed the package";
    }
    return result;
  }

  // All are paths in the scratch directory. package (file "pkg") carries an extra-tool command,
  // plain does not.
  std::string stub, zip, package, plain;
};

TEST_F(InspectTest, InfoShowsTheLayoutAsTheStubReadsIt) {
  off_t stubSize = sizeOf(stub), zipSize = sizeOf(zip);
  // The cases run in order on the same files. The third appends 100 bytes to the "pkg" that the
  // first case checked unchanged, so it has to come after it.
  struct Case {
    std::string file;
    std::string appended;
    bool extraTool;
  } cases[] = {{"pkg", "", true}, {"plain", "", false}, {"pkg", std::string(100, 'z'), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " + " + std::to_string(c.appended.size()));
    appendFile(path(c.file), c.appended);
    off_t size = sizeOf(path(c.file));
    off_t trailing = static_cast<off_t>(c.appended.size());
    // Trailing bytes belong to the file but not to the package, so the layout is measured back
    // from this point and not from the end of the file. In the third case it is 100 less than the
    // size.
    off_t end = size - trailing;
    // Counted back from the end, the version section takes 40 bytes, the optional extra-tool
    // section 288 and the command section 260. With the extra tool that is 40 + 288 + 260 = 588,
    // without it 300; the extra-tool section starts at 40 + 288 = 328 before the end.
    off_t command = end - (c.extraTool ? 588 : 300);
    ProcessResult result = inspect("info", path(c.file));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The full text up to the stub version, column padding included, so a changed label or offset
    // fails. The digest covers the whole file with its trailing bytes, and the archive is expected
    // to start right where the stub ends.
    std::string expected =
        "Package:                  " + path(c.file) + "\n" + "File size S:              " + std::to_string(size) +
        "\n" + "Trailing bytes T:         " + std::to_string(trailing) + "\n" +
        "Version section end E:    " + std::to_string(end) + "\n" + "Layout version:           2.0\n" +
        (c.extraTool ? "Extra-tool section:       288 bytes at " + std::to_string(end - 328) + "\n"
                     : std::string("Extra-tool section:       none\n")) +
        "Command section C:        " + std::to_string(command) + "\n" +
        "Archive length L:         " + std::to_string(zipSize) + "\n" +
        "Archive start A:          " + std::to_string(stubSize) + "\n" +
        "Command template:         " + (c.extraTool ? "tool %argv%" : "tool") + "\n" +
        (c.extraTool ? "Extra-tool command:       tool --after %device%\n" : "") +
        "Label:                    none\n" + "SHA-256:                  " + sha256sumOf(path(c.file)) + "\n" +
        "Stub version:             SelfExtractor 1.0, ";
    // The stub's own line is checked against what the package prints in InfoOfARealStubTest.
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    EXPECT_EQ(result.out.back(), '\n');
    // The stub's version line, what the stub checks, then the signature's, the last.
    const std::string ending = "Stub:                     runs unsigned packages\n"
                               "Signature:                none\n";
    // The search starts inside the stub version line, so the newline it finds ends that line.
    // Requiring it directly before the fixed ending proves that nothing else is printed between
    // the two.
    EXPECT_EQ(result.out.find('\n', expected.size()), result.out.size() - ending.size() - 1) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(InspectTest, ListShowsModesSizesDatesAndNames) {
  ProcessResult result = inspect("list", package);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> lines;
  std::string::size_type start = 0, end;
  // Splits the output at newlines. Text after the last newline would be dropped, but a summary
  // without its newline would then fail the count of six: a heading, four entries and the total.
  while ((end = result.out.find('\n', start)) != std::string::npos) {
    lines.push_back(result.out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << result.out;
  EXPECT_EQ(lines[0].substr(0, 4), "Mode");
  EXPECT_EQ(lines[1].substr(0, 10), "drwxr-xr-x");
  EXPECT_EQ(lines[2].substr(0, 10), "-rw-r--r--");
  // Both size columns show 4000, because a stored entry takes as much room in the archive as it
  // does when extracted.
  EXPECT_NE(lines[2].find("        4000         4000  stored         2021-06-15 12:30:10  data/blob"), std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3].substr(0, 10), "-rwxr-xr-x");  // recorded 04755: the stub drops the set-user-ID bit
  // Just the uncompressed size is pinned. The compressed size depends on the deflate
  // implementation, so it is left out of the check.
  EXPECT_NE(lines[3].find("        3000 "), std::string::npos);
  EXPECT_NE(lines[3].find("  deflated       "), std::string::npos) << lines[3];
  EXPECT_EQ(lines[3].substr(lines[3].size() - 6), "  tool");
  EXPECT_EQ(lines[4].substr(0, 10), "-rw-r-----");
  EXPECT_NE(lines[4].find("2019-12-31 23:59:58  ca-bundle.crt"), std::string::npos);
  EXPECT_EQ(lines[5], "4 entries");
}

TEST_F(InspectTest, VerifyPassesAnIntactPackage) {
  ProcessResult result = inspect("verify", package);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "verify: '" + package + "': 4 entries intact\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(InspectTest, DamagedPackages) {
  std::string bytes = readFile(package);
  // Flip one byte of the stored entry's data: only its CRC-32 tells.
  std::string corrupted = bytes;
  // The first match is the stored entry's data inside the archive. The replacement keeps the
  // length, so sizes and offsets still agree and the checksum is what gives the damage away.
  std::string::size_type at = corrupted.find(STORED_DATA);
  ASSERT_NE(at, std::string::npos);
  corrupted[at + 10] = 'B';
  writeFile(path("crc"), corrupted, 0755);
  ProcessResult result = inspect("verify", path("crc"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("-E- verify: '" + path("crc") + "': entry 'data/blob': CRC-32 mismatch"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("1 problem(s); the stub would not extract it intact"), std::string::npos);
  EXPECT_EQ(inspect("info", path("crc")).exitCode, 0) << "the trailer is intact";

  // Damaged deflate data.
  std::string inflating = bytes;
  // Searching from the end of the stub skips any "tool" in the stub itself. The first match after
  // it is the name in the entry's local header, ahead of the central directory and the command
  // template.
  std::string::size_type tool = inflating.find("tool", static_cast<std::size_t>(sizeOf(stub)));
  ASSERT_NE(tool, std::string::npos);
  // The entry's data follows the four letters of its name, as long as the header has no extra
  // field. A first byte of 0xff sets the deflate block type bits to 11, which is reserved, so
  // inflating fails at once. The wording after the entry name is left open, as it may come from
  // the decompressor.
  for (std::size_t i = 0; i < 8; ++i) {
    inflating[tool + 4 + i] = static_cast<char>(0xff);
  }
  writeFile(path("inflate"), inflating, 0755);
  result = inspect("verify", path("inflate"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("entry 'tool': "), std::string::npos) << result.err;

  // A wrong layout version: the stub's own message, then one line. A file without a
  // version section, cut or never a package: the generator's own words, not the stub's
  // advice about old generators.
  std::string wrongVersion = bytes;
  wrongVersion[wrongVersion.size() - 6] = '1';  // "2.0" becomes "2.1"
  writeFile(path("version"), wrongVersion, 0755);
  // Cutting 200 bytes removes the 40-byte version section and 160 bytes of the extra-tool section
  // before it, so nothing at the new end can pass for a version.
  writeFile(path("truncated"), bytes.substr(0, bytes.size() - 200), 0755);
  writeFile(path("short"), "tiny", 0644);
  const std::string notAPackage = "' is not a package, or is truncated: no version section found\n";
  struct Case {
    std::string file;
    std::string firstMessage;  // empty: the summary is the only line
    std::string summaryEnd;
  } cases[] = {
      {"version", "-E- Extractor layout version : '2.1' differs than expected '2.0'",
       "' is not a package the stub can read\n"},
      {"truncated", "", notAPackage},
      {"short", "", notAPackage},
      {"stub", "", notAPackage},
  };
  // Each file goes through all three subcommands, since they must refuse it alike: status 1,
  // nothing on standard output, and a summary that differs just in the subcommand's name.
  for (const Case& c : cases) {
    for (const char* command : {"info", "list", "verify"}) {
      SCOPED_TRACE(c.file + " " + command);
      result = inspect(command, path(c.file));
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.out, "");
      std::string summary = std::string("-E- ") + command + ": '" + path(c.file) + c.summaryEnd;
      if (c.firstMessage.empty()) {
        EXPECT_EQ(result.err, summary);
      } else {
        // A result of 0 means the error output starts with the stub's message; the summary may
        // follow anywhere after it.
        EXPECT_EQ(result.err.find(c.firstMessage), 0u) << result.err;
        EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
      }
      EXPECT_EQ(result.err.find("kuv_fwsfx_gen is older than expected"), std::string::npos) << result.err;
    }
  }
}

TEST_F(InspectTest, BadArguments) {
  makeDirs(path("dir"));
  // Builds the tail of a usage error: the subcommand's usage line, then the pointer to its --help.
  auto usage = [](const std::string& command, const std::string& line) {
    return line + "Try 'kuv_fwsfx_gen " + command + " --help' for more information.\n";
  };
  const std::string verifyUsage = usage("verify", "Usage: kuv_fwsfx_gen verify [-q | -v] [--key NAME.pub] PACKAGE\n");
  const std::string infoUsage = usage("info", "Usage: kuv_fwsfx_gen info PACKAGE\n");
  // Status 1 means the command line was understood but the run failed; status 2 means it was
  // refused. The "k.pub" file is not created, so that case also shows that an unknown option is
  // reported before its value is looked at.
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      // A run that fails: 1, one line.
      {{"info", path("missing")}, 1, "-E- info: cannot open '" + path("missing") + "': No such file or directory\n"},
      {{"list", path("dir")}, 1, "-E- list: '" + path("dir") + "' is a directory, not a package\n"},
      // A usage error: 2, the message and the short usage.
      {{"verify"}, 2, "-E- verify: expected one PACKAGE\n" + verifyUsage},
      {{"info", package, package}, 2, "-E- info: expected one PACKAGE\n" + infoUsage},
      {{"info", "-v", package}, 2, "-E- info: unknown option '-v'\n" + infoUsage},
      {{"verify", "--quiet=yes", package}, 2, "-E- verify: --quiet takes no value\n" + verifyUsage},
      {{"verify", "-q", "--verbose", package}, 2, "-E- verify: -q and -v exclude each other\n" + verifyUsage},
      {{"list", "--bogus", package}, 2,
       "-E- list: unknown option '--bogus'\n" + usage("list", "Usage: kuv_fwsfx_gen list PACKAGE\n")},
      {{"verify", "--key=", package}, 2, "-E- verify: --key needs the public key file, NAME.pub\n" + verifyUsage},
      {{"info", "--key", path("k.pub"), package}, 2, "-E- info: unknown option '--key'\n" + infoUsage},
      {{"keygen"}, 2,
       "-E- keygen: name the key pair with -o NAME (it writes NAME.key and NAME.pub)\n" +
           usage("keygen", "Usage: kuv_fwsfx_gen keygen [-q] -o NAME\n")},
  };
  // The generator is called directly and not through inspect(), as some cases name no target.
  // Errors are compared in full, so an extra or missing line fails too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ProcessResult result = runGenerator(c.arguments);
    EXPECT_EQ(result.exitCode, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(InspectTest, VerifyQuietAndVerbose) {
  ProcessResult result = runGenerator({"verify", "-q", package});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // Here the option follows the package, which must work as well as putting it first.
  result = runGenerator({"verify", package, "--verbose"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string prefix = "verify: '" + package + "': ";
  // A directory has no data to check, so it is reported as "directory" and not as "intact", yet it
  // still counts towards the four entries. The lines follow the archive's order.
  EXPECT_EQ(result.out, prefix + "entry 'data/': directory\n" + prefix + "entry 'data/blob': intact\n" + prefix +
                            "entry 'tool': intact\n" + prefix + "entry 'ca-bundle.crt': intact\n" + prefix +
                            "4 entries intact\n");
  EXPECT_EQ(result.err, "");

  // Quiet still names every problem.
  std::string bytes = readFile(package);
  // Changes the second byte of the stored data, which again leaves the layout whole and spoils
  // just the checksum.
  bytes[bytes.find(STORED_DATA) + 1] = 'B';
  writeFile(path("crc"), bytes, 0755);
  result = runGenerator({"verify", "-q", path("crc")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("entry 'data/blob': CRC-32 mismatch"), std::string::npos) << result.err;
}

// Needs no fixture, because help and version output involve no package. Each mention is searched
// for on its own, so the text around it may be reworded, but dropping an option or a limit from
// the help fails.
TEST(GeneratorHelp, ToolAndEverySubcommand) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"--help"},
       {"create", "info", "list", "verify", "keygen", "trust", "--version", "--option=VALUE", "2 a usage error"}},
      {{"create", "--help"},
       {"--stub", "--zip", "--dir", "--ca-bundle", "--cmd", "--extra-tool", "-o", "-q, --quiet", "-v, --verbose",
        "--strict", "--sign NAME.key", "SOURCE_DATE_EPOCH", "64 MiB", "build/stub32/src/sfx_stub", "--option=VALUE",
        "%current-dir%        the two words --current-dir \"<start directory>/ \" and a blank"}},
      {{"info", "--help"}, {"Usage: kuv_fwsfx_gen info PACKAGE", "SHA-256", "version line"}},
      {{"list", "-h"}, {"Usage: kuv_fwsfx_gen list PACKAGE"}},
      {{"verify", "--help"},
       {"Usage: kuv_fwsfx_gen verify [-q | -v] [--key NAME.pub] PACKAGE", "CRC-32", "-q, --quiet", "64 MiB",
        "--key NAME.pub"}},
      {{"keygen", "--help"}, {"Usage: kuv_fwsfx_gen keygen [-q] -o NAME", "NAME.key", "0600", "trust --key NAME.pub"}},
      {{"trust", "--help"},
       {"Usage: kuv_fwsfx_gen trust [-q] [--stub TEMPLATE] [--add] --key NAME.pub", "sfx_stub_template", "--add",
        "-DSFX_TRUSTED_KEYS", "at most 8", "0755"}},
      {{"--version"}, {"kuv_fwsfx_gen 1.0.0, built on ", ". Git SHA Hash: ", "Package layout version 2.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    ProcessResult result = runGenerator(c.arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (const std::string& mention : c.mentions) {
      EXPECT_NE(result.out.find(mention), std::string::npos) << mention << " in:\n" << result.out;
    }
  }
}

}  // namespace

namespace {

// A package another writer made (create refuses these entries): list and verify say
// what the stub makes of each entry whose record it does not follow.
TEST_F(InspectTest, EntriesTheStubSkipsOrWritesOtherwiseAreMarkedAndFailVerify) {
  // With unixHost off and mode 0 the entry carries no Unix permissions, as in archives from
  // DOS-like systems. The listing must then show default modes: -rw-r--r-- for the file and
  // drwxrwxr-x for the directory.
  ZipEntrySpec dosFile = fileEntry("README.TXT", "text\r\n", 0);
  dosFile.unixHost = false;
  ZipEntrySpec dosDir = fileEntry("DOCS/", "", 0);
  dosDir.unixHost = false;
  // The package is put together by the test helper instead of create, which would turn these
  // entries away.
  TestPackageSpec spec;
  spec.stubBytes = readFile(stub);
  spec.commandTemplate = "tool";
  // The entry data of a symbolic link (type 0120000) is its target, here "libfoo.so.1". The name
  // a\..\b holds both a backslash and a parent step, and the expected output shows that the
  // unsafe-name verdict wins over the backslash one.
  spec.archiveBytes = zipBytes(path("z.zip"), {fileEntry("tool", "#!/bin/sh\n", 0100755), fileEntry("../evil", "x"),
                                               fileEntry("a\\..\\b", "y"), fileEntry("test\\Hello.txt", "z"),
                                               fileEntry("lib/libfoo.so", "libfoo.so.1", 0120777), dosFile, dosDir});
  const std::string other = path("other");
  writeTestPackage(other, spec);
  ProcessResult result = inspect("list", other);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  struct Line {
    std::string mode, name, note;
  } lines[] = {
      {"-rwxr-xr-x", "tool", ""},
      {"-rw-r--r--", "../evil", "  (refused: unsafe name, not extracted)"},
      {"-rw-r--r--", "a\\..\\b", "  (refused: unsafe name, not extracted)"},
      {"-rw-r--r--", "test\\Hello.txt", "  (refused: a backslash in the name, not extracted)"},
      {"-rw-r--r--", "lib/libfoo.so", "  (a symbolic link: extracted as a file holding its target)"},
      {"-rw-r--r--", "README.TXT", ""},
      {"drwxrwxr-x", "DOCS/", ""},
  };
  for (const Line& line : lines) {
    // The note is matched right after the name and up to the newline, so an empty note also proves
    // that the entry is not marked. The match position is then used to walk back to the start of
    // the line, where the ten mode characters stand.
    const std::string::size_type end = result.out.find("  " + line.name + line.note + "\n");
    ASSERT_NE(end, std::string::npos) << line.name << " in:\n" << result.out;
    const std::string::size_type start = result.out.rfind('\n', end) + 1;
    EXPECT_EQ(result.out.substr(start, 10), line.mode) << line.name;
  }
  // The same package that list accepts with status 0 must fail here, although no data is damaged:
  // verify answers whether extraction would reproduce the archive.
  result = inspect("verify", other);
  EXPECT_EQ(result.exitCode, 1);
  const std::string prefix = "-E- verify: '" + other + "': ";
  // Four of the seven entries are problems: two unsafe names, one backslash and one link. The
  // comparison is exact, so a complaint about the script or the two DOS entries would fail the
  // test.
  EXPECT_EQ(result.err, prefix + "entry '../evil': unsafe name; the stub skips it\n" + prefix +
                            "entry 'a\\..\\b': unsafe name; the stub skips it\n" + prefix +
                            "entry 'test\\Hello.txt': a backslash in its name; the stub skips it\n" + prefix +
                            "entry 'lib/libfoo.so': a symbolic link; the stub writes a regular file holding its "
                            "target instead\n" +
                            prefix + "4 problem(s); the stub would not extract it intact\n");
  EXPECT_EQ(result.out, "");
}

}  // namespace

namespace {

TEST_F(InspectTest, ControlBytesFromThePackageAreShownEscaped) {
  // A carriage return or an escape sequence would let a package show one command and run
  // another, or hide an entry's real name.
  std::string oddZip = path("odd.zip");
  // A newline in the name could split one entry into two lines of the listing, and 0x7f is the one
  // ASCII control byte above the printable range, easily missed by a test for values below 0x20.
  ASSERT_TRUE(writeZip(oddZip, {fileEntry("tool", "#!/bin/sh\n", 0100755), fileEntry("fake\nname\x7f", "x")}));
  std::string odd = path("odd");
  ProcessResult result = runGenerator({"create", "--stub", stub, "--zip", oddZip, "--cmd", "./tool; rm x\r./tool",
                                       "--extra-tool", "./tool \x1b[2K", "-o", odd});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  result = inspect("info", odd);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The expected text holds a backslash, an x and two lower-case hex digits in place of the byte,
  // so 0x0d appears as four printable characters.
  EXPECT_NE(result.out.find("Command template:         ./tool; rm x\\x0d./tool\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Extra-tool command:       ./tool \\x1b[2K\n"), std::string::npos) << result.out;
  result = inspect("list", odd);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("  fake\\x0aname\\x7f\n"), std::string::npos) << result.out;
  // The check above shows the escaped form is there; this one shows the raw byte did not get
  // through as well.
  EXPECT_EQ(result.out.find("name\x7f"), std::string::npos) << result.out;
}

}  // namespace

namespace {

// Uses the real stub in place of the one from makeStub, because the package has to be run here. It
// therefore skips the InspectTest setup.
class InfoOfARealStubTest : public ScratchDirTest {};

TEST_F(InfoOfARealStubTest, ShowsTheVersionLineThePackagePrints) {
  ASSERT_TRUE(writeZip(path("payload.zip"), {fileEntry("tool", "#!/bin/sh\n", 0100755)}));
  std::string package = path("pkg");
  ProcessResult result = runGenerator(
      {"create", "--stub", stubUnderTest(), "--zip", path("payload.zip"), "--cmd", "./tool", "-o", package});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  result = runGenerator({"info", package});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string field = "Stub version:             ";
  std::string::size_type at = result.out.find(field);
  ASSERT_NE(at, std::string::npos) << result.out;
  // Cuts out the value between the label and the end of its line; the length is the newline's
  // position less the start of the label and the label's own length.
  std::string shown = result.out.substr(at + field.size(), result.out.find('\n', at) - at - field.size());
  // 19 is the length of "SelfExtractor 1.0, ". The rest of the line is left to the comparison with
  // the running package.
  EXPECT_EQ(shown.compare(0, 19, "SelfExtractor 1.0, "), 0) << shown;

  // What the package itself prints for -v, run here only to compare.
  makeDirs(path("work"));
  ProcessResult version = runProcess(package, {"--sfx-extract-dir", path("work"), "-v"});
  // The newline is part of the comparison, so the package's first line must equal the shown value
  // in full. Without it, a version that info had cut short would still match as a prefix. Later
  // output is ignored.
  EXPECT_EQ(version.out.compare(0, shown.size() + 1, shown + "\n"), 0) << "info: " << shown << "\nstub:\n"
                                                                      << version.out;
}

}  // namespace
