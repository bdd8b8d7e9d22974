// create --label: the label is the packed archive's comment, which other ZIP readers show
// too, and nothing else of the archive moves, whatever it was: built from a directory, a
// given archive with a comment of its own, one with zip64 end records, a signed package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/generator_test_util.h"

namespace {

// Printable, UTF-8 included.
const std::string LABEL = "Acme firmware 2.4.1 \xc3\xa9t\xc3\xa9 (build 7)";

// Starts the ZIP end record, whose fixed part is 22 bytes: the comment's length is the two bytes
// at offset 20, and the comment follows at 22.
const std::string END_RECORD("PK\x05\x06", 4);

class PackageLabelTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    stub = makeStub(path("stub"));
    makeDirs(path("payload/data"));
    writeFile(path("payload/tool"), ECHO_TOOL, 0755);
    writeFile(path("payload/data/notes.txt"), "notes\n");
  }

  // The archive as packed: A = the stub's size, L from the trailer; `blockSize` bytes of
  // a signature block after it.
  std::string packedArchive(const std::string& package, std::size_t blockSize) {
    const std::string bytes = readFile(package);
    // The trailer is decoded from the end of the bytes it is given, so a signature block behind it
    // has to be cut off first.
    const DecodedTrailer trailer = decodeTrailer(bytes.substr(0, bytes.size() - blockSize), false);
    return bytes.substr(static_cast<std::size_t>(sizeOf(stub)), trailer.archiveLength);
  }

  // The stub's path, not its bytes; packages start with that file, so its size is also the offset
  // of the archive in them.
  std::string stub;
};

}  // namespace

// The cases share the path pkg, so each later one also writes over the package of the one before.
TEST_F(PackageLabelTest, IsTheArchivesCommentAndMovesNothingElse) {
  const std::string zip = path("given.zip");
  // The archiver runs twice on one file: -r packs the payload, then -z reads the comment from its
  // input. The file stays at commented.zip for --zip, and its bytes are kept for the comparison.
  const std::string commented =
      infoZipBytes(path("commented.zip"), path("payload"),
                   {{{"-r"}, {"."}, ""}, {{"-z"}, {}, "the archiver's own comment\nof two lines\n"}});
  writeFile(zip, zipBytes(path("plain.zip"), {fileEntry("tool", ECHO_TOOL, 0100755), fileEntry("notes", "n\n")}));
  const std::string zip64 = path("zip64.zip");
  writeFile(zip64, withZip64End(readFile(zip), 2));
  // One key pair serves the signed case: release.key signs the package and release.pub verifies
  // it.
  ProcessResult keys = runGenerator({"keygen", "-q", "-o", path("release")});
  ASSERT_EQ(keys.exitCode, 0) << keys.err;
  struct Case {
    const char* what;
    std::vector<std::string> input;
    std::string given;  // the archive given with --zip, else empty
    bool sign;
  } cases[] = {
      {"--dir", {"--dir", path("payload")}, "", false},
      {"--zip with a comment", {"--zip", path("commented.zip")}, commented, false},
      {"--zip with zip64 end records", {"--zip", zip64}, readFile(zip64), false},
      {"--dir, signed", {"--dir", path("payload")}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"create",  "--stub", stub, "--cmd",    "tool %argv%",
                                          "--label", LABEL,    "-o", path("pkg")};
    arguments.insert(arguments.end(), c.input.begin(), c.input.end());
    if (c.sign) {
      arguments.insert(arguments.end(), {"--sign", path("release.key")});
    }
    ProcessResult made = runGenerator(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // A signed package ends in a signature block of 92 bytes, an unsigned one in its trailer.
    const std::string archive = packedArchive(path("pkg"), c.sign ? 92 : 0);
    // The comment ends the archive, right after the end record's length field.
    const std::string::size_type record = archive.rfind(END_RECORD);
    // Has to stop the test here: npos + 22 would wrap round to 21, and the checks below would read
    // unrelated bytes.
    ASSERT_NE(record, std::string::npos);
    EXPECT_EQ(archive.substr(record + 22), LABEL);
    // The length is little-endian: LABEL is 35 bytes, each é counting as two, so the bytes are 35
    // and 0. The casts keep a byte of 0x80 or more from turning negative.
    EXPECT_EQ(static_cast<unsigned char>(archive[record + 20]) | static_cast<unsigned char>(archive[record + 21]) << 8,
              static_cast<int>(LABEL.size()));
    // Only a given archive has bytes to compare with. The first 20 bytes of the end record are
    // included, and the length field after them is left out because it changes with the label.
    if (!c.given.empty()) {
      EXPECT_EQ(archive.substr(0, record + 20), c.given.substr(0, c.given.rfind(END_RECORD) + 20))
          << "more of the archive changed than its comment";
    }
    writeFile(path("packed.zip"), archive);
    ProcessResult unzip = runProcess("/usr/bin/unzip", {"-z", path("packed.zip")});
    EXPECT_EQ(unzip.out, "Archive:  " + path("packed.zip") + "\n" + LABEL + "\n") << unzip.err;
    // The package itself too: unzip takes the stub for bytes before the archive.
    ProcessResult whole = runProcess("/usr/bin/unzip", {"-z", path("pkg")});
    EXPECT_NE(whole.out.find("\n" + LABEL + "\n"), std::string::npos) << whole.out << whole.err;
    // Reading the comment proves nothing about the entries; -t unpacks them and checks their CRCs.
    ProcessResult tested = runProcess("/usr/bin/unzip", {"-tq", path("packed.zip")});
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
    ProcessResult bsdtar = runProcess("/usr/bin/bsdtar", {"-tf", path("packed.zip")});
    EXPECT_EQ(bsdtar.exitCode, 0) << bsdtar.err;
    EXPECT_NE(bsdtar.out.find("tool\n"), std::string::npos) << bsdtar.out;

    ProcessResult info = runGenerator({"info", path("pkg")});
    EXPECT_NE(info.out.find("\nLabel:                    " + LABEL + "\n"), std::string::npos) << info.out;
    ProcessResult list = runGenerator({"list", path("pkg")});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // rfind with position 0 matches at the very start only, so the label line has to come first,
    // with the table's heading right after it.
    EXPECT_EQ(list.out.rfind("Label:                    " + LABEL + "\nMode ", 0), 0u) << list.out;
    ProcessResult verify =
        runGenerator(c.sign ? std::vector<std::string>{"verify", "-q", "--key", path("release.pub"), path("pkg")}
                            : std::vector<std::string>{"verify", "-q", path("pkg")});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    // One argument holding a space has to arrive as one, hence a single pair of brackets.
    ProcessResult run = runPackage(path("pkg"), {"a b"}, scratch);
    EXPECT_EQ(run.out, "[a b]\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }
}

// Without --label a given archive's own comment stays, and is what info shows, its
// line ends escaped (Info-ZIP writes CR LF).
TEST_F(PackageLabelTest, AGivenArchivesCommentStaysWithoutALabel) {
  const std::string given =
      infoZipBytes(path("commented.zip"), path("payload"), {{{"-r"}, {"."}, ""}, {{"-z"}, {}, "made\nby hand\n"}});
  ProcessResult made =
      runGenerator({"create", "--stub", stub, "--zip", path("commented.zip"), "--cmd", "tool", "-o", path("pkg")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The whole archive is compared, so create without --label may not rewrite even one byte of it.
  EXPECT_EQ(packedArchive(path("pkg"), 0), given);
  ProcessResult info = runGenerator({"info", path("pkg")});
  EXPECT_NE(info.out.find("\nLabel:                    made\\x0d\\x0aby hand\n"), std::string::npos) << info.out;
  // An archive built from a directory gets no comment of its own: info then says none, and list
  // starts straight with the table.
  made = runGenerator({"create", "--stub", stub, "--dir", path("payload"), "--cmd", "tool", "-o", path("plain")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  info = runGenerator({"info", path("plain")});
  EXPECT_NE(info.out.find("\nLabel:                    none\n"), std::string::npos) << info.out;
  ProcessResult list = runGenerator({"list", path("plain")});
  EXPECT_EQ(list.out.rfind("Mode ", 0), 0u) << list.out;
}

// A label that would not show as given on one line is refused before anything is written.
TEST_F(PackageLabelTest, ALabelThatIsNotOneLineOfTextIsRefused) {
  // Ends in the opening quote; each case adds its label with the control bytes escaped, so the
  // message itself sends none to the terminal.
  const std::string controls =
      "-E- --label: the label must be one line of printable text; it holds a control character: '";
  // U+009B is a control character too, refused both as UTF-8 (c2 9b) and as a bare byte. "2J"
  // stands in a literal of its own because a hex escape takes in every hex digit after it, and
  // \x9b2 would be read as one number. The last label would put a second end record signature into
  // the comment, where a search from the back finds it first.
  struct Case {
    std::string label;
    std::string err;
  } cases[] = {
      {"", "-E- --label: the label is empty; give the product's name and version, such as --label 'Acme 2.4.1'\n"},
      {std::string(257, 'v'), "-E- --label: the label is 257 bytes long; a label holds at most 256\n"},
      {"Acme 2.4.1\nsecond line", controls + "Acme 2.4.1\\x0asecond line'\n"},
      {"Acme\t2.4.1", controls + "Acme\\x092.4.1'\n"},
      {"\x1b[2JAcme", controls + "\\x1b[2JAcme'\n"},
      {"Acme\x7f", controls + "Acme\\x7f'\n"},
      {"Acme \xc2\x9b"
       "2J",
       controls + "Acme \\xc2\\x9b2J'\n"},
      {"Acme \x9b"
       "2J",
       controls + "Acme \\x9b2J'\n"},
      {std::string("PK\x05\x06", 4), controls + "PK\\x05\\x06'\n"},
  };
  for (const Case& c : cases) {
    ProcessResult made = runGenerator(
        {"create", "--stub", stub, "--dir", path("payload"), "--cmd", "tool", "--label", c.label, "-o", path("pkg")});
    EXPECT_EQ(made.exitCode, 1) << c.err;
    EXPECT_EQ(made.err, c.err);
    EXPECT_FALSE(pathExists(path("pkg"))) << c.err;
  }
  // 256 bytes is the longest label accepted, one less than the refused case above. This comes
  // after the loop because it leaves a package at pkg, which the loop expects to be absent.
  ProcessResult made = runGenerator({"create", "--stub", stub, "--dir", path("payload"), "--cmd", "tool", "--label",
                                     std::string(256, 'v'), "-o", path("pkg")});
  EXPECT_EQ(made.exitCode, 0) << made.err;
}
