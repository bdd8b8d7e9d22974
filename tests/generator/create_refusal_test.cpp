// Every refusal of create: a clear message on standard error, a non-zero status, and
// nothing left in the output directory, neither the package nor a temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "generator/create_checks.h"
#include "generator/generator_test_util.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

namespace {

// Runs the generator's create command with input it must refuse, and checks what it prints, its
// exit status and what it leaves on disk. The fixture first lays down a valid stub, archive and
// payload directory, so that a test can spoil one thing and tie the message to it. Most tests hold
// a table of argument lists and expected messages and pass each row to expectRefused, which calls
// runGenerator. Tests that need nodes in the output directory, or another user, run the process
// themselves and repeat the checks. Inputs stay outside "out", since expectRefused takes whatever
// it finds there for a leftover.
class CreateRefusalTest : public ScratchDirTest {
 protected:
  // The base class goes first because everything here is written at paths that path() gives. A
  // failed ASSERT in SetUp keeps gtest from running the test body, so no test works on half a
  // fixture.
  void SetUp() override {
    ScratchDirTest::SetUp();
    stub = makeStub(path("stub"));
    zip = path("payload.zip");
    // Mode 0100755 is a regular file with its execute bits set; an archived program without a Unix
    // mode is refused by itself. The top-level ca-bundle.crt lets templates use %ca-bundle.crt%
    // without being refused for a missing bundle.
    ASSERT_TRUE(writeZip(zip, {fileEntry("tool", "#!/bin/sh\n", 0100755), fileEntry("ca-bundle.crt", "certs\n")}));
    makeDirs(path("payload"));
    writeFile(path("payload/tool"), "#!/bin/sh\n", 0755);
    // Created empty, with "pkg" only named and not made, so that any entry found here after a run
    // was left by create.
    makeDirs(path("out"));
    output = path("out/pkg");
  }

  // Runs create and checks the refusal: status (1 a failed run, 2 a usage error),
  // message, and an empty output directory. Returns the run.
  ProcessResult expectRefused(const std::vector<std::string>& arguments, const std::string& message,
                              const ProcessOptions& options = ProcessOptions(), int status = 1) {
    // The subcommand is put in front here, so the callers' lists hold only what follows "create".
    std::vector<std::string> all = {"create"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessResult result = runGenerator(all, options);
    EXPECT_EQ(result.exitCode, status) << result.err;
    EXPECT_EQ(result.termSignal, 0);
    // The message may be any part of standard error, so a row can give just the piece that tells
    // its refusal from others. A test that cares about the whole output compares the returned
    // result itself.
    EXPECT_NE(result.err.find(message), std::string::npos) << "stderr: " << result.err;
    // Position 0 means that standard error begins with the error tag; with nothing printed before
    // it, the refusal is the first thing a user sees.
    EXPECT_EQ(result.err.find("-E- "), 0u) << result.err;
    EXPECT_FALSE(pathExists(output));
    // The listing also catches a temporary file under another name, and it covers the rows whose
    // -o is not the fixture's output. A caller must not put files of its own into "out", or this
    // check fails.
    EXPECT_EQ(listDir(path("out")), std::vector<std::string>()) << "left behind";
    return result;
  }

  // The arguments of an ordinary archive run in which only the command template varies. Callers
  // append further options behind -o, so the result has to stay a complete command line.
  std::vector<std::string> fromZip(const std::string& commandTemplate) {
    return {"--stub", stub, "--zip", zip, "--cmd", commandTemplate, "-o", output};
  }

  std::string stub, zip, output;
};

TEST_F(CreateRefusalTest, CommandTextsThatTheTrailerCannotHold) {
  // 256 bytes is the longest command accepted, so one more character gives 257, the shortest that
  // is too long.
  std::string longest(256, 'x');
  struct Case {
    // Appended to the ordinary arguments. In the --extra-tool rows --cmd is the valid "tool", so
    // the refusal can come only from the extra command.
    std::vector<std::string> extra;
    std::string commandTemplate;
    std::string message;
  } cases[] = {
      {{}, longest + "y", "--cmd: the command is 257 bytes long; the trailer holds at most 256"},
      {{}, "", "--cmd: the command template is empty"},
      {{"--extra-tool", longest + "y"}, "tool", "--extra-tool: the command is 257 bytes long"},
      {{"--extra-tool", ""}, "tool", "--extra-tool: the command template is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = fromZip(c.commandTemplate);
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    expectRefused(arguments, c.message);
  }
}

// Calls the check directly and needs no fixture. The explicit length 3 keeps the NUL and the "b"
// in the string; built from the literal alone it would end after "a" and be an acceptable command.
TEST(CommandTextCheck, NulByteAndLimits) {
  // A NUL cannot come through argv; the check itself still refuses it.
  EXPECT_FALSE(checkCommandText("--cmd", std::string("a\0b", 3), false));
  // The limit is inclusive: 256 bytes pass and 257 do not.
  EXPECT_TRUE(checkCommandText("--cmd", std::string(256, 'x'), false));
  EXPECT_FALSE(checkCommandText("--cmd", std::string(257, 'x'), false));
  EXPECT_FALSE(checkCommandText("--cmd", "", false));
}

// Each row spoils one input and keeps the others valid. Missing, wrong type, empty and malformed
// have messages of their own, so a row also fails if create refuses for a different reason than
// the one meant.
TEST_F(CreateRefusalTest, InputsThatAreMissingOrWrong) {
  writeFile(path("not.zip"), "just text, no archive\n");
  writeFile(path("empty"), "");
  std::string zipWithJunk = path("junk.zip");
  // The archive inside is intact, but its end record is no longer the last thing in the file,
  // which is enough for a refusal.
  writeFile(zipWithJunk, readFile(zip) + "trailing junk");
  // An archive of nothing but its end record: the stub could not open it.
  std::string emptyZip = path("nothing.zip");
  // The end record is 22 bytes: a 4-byte signature and 18 zero bytes, which give zero entries and
  // no comment. It does stand at the end of the file, so this archive gets past the check that
  // stops not.zip and meets a later one, with another message.
  writeFile(emptyZip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  makeDirs(path("empty-payload"));
  // A payload with its own ca-bundle.crt, to collide with --ca-bundle. The row passes the zip as
  // the bundle because any readable regular file will do: the clash of names is what is refused.
  makeDirs(path("bundled"));
  writeFile(path("bundled/tool"), "#!/bin/sh\n", 0755);
  writeFile(path("bundled/ca-bundle.crt"), "certs\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--stub", path("missing"), "--zip", zip, "--cmd", "tool", "-o", output},
       "Cannot read stub '" + path("missing") + "': No such file or directory"},
      {{"--stub", path("payload"), "--zip", zip, "--cmd", "tool", "-o", output},
       "stub '" + path("payload") + "' is not a regular file"},
      {{"--stub", path("empty"), "--zip", zip, "--cmd", "tool", "-o", output}, "stub '" + path("empty") + "' is empty"},
      {{"--stub", stub, "--zip", path("missing.zip"), "--cmd", "tool", "-o", output},
       "Cannot read " + path("missing.zip") + " '" + path("missing.zip") + "': No such file or directory"},
      {{"--stub", stub, "--zip", path("not.zip"), "--cmd", "tool", "-o", output},
       "'" + path("not.zip") + "' is not a ZIP archive: it does not end in an end-of-central-directory record"},
      {{"--stub", stub, "--zip", zipWithJunk, "--cmd", "tool", "-o", output},
       "'" + zipWithJunk + "' is not a ZIP archive"},
      {{"--stub", stub, "--zip", emptyZip, "--cmd", "tool", "-o", output},
       "'" + emptyZip + "' is not a ZIP archive that can be read, or holds no entries"},
      {{"--stub", stub, "--dir", path("empty-payload"), "--cmd", "tool", "-o", output},
       "Payload directory '" + path("empty-payload") + "' is empty: a package needs at least the program it runs"},
      {{"--stub", stub, "--dir", path("missing"), "--cmd", "tool", "-o", output},
       "Cannot read payload directory '" + path("missing") + "': No such file or directory"},
      {{"--stub", stub, "--dir", stub, "--cmd", "tool", "-o", output}, "Payload '" + stub + "' is not a directory"},
      {{"--stub", stub, "--dir", path("payload"), "--ca-bundle", path("missing.crt"), "--cmd", "tool", "-o", output},
       "Cannot read certificate bundle '" + path("missing.crt") + "'"},
      {{"--stub", stub, "--dir", path("payload"), "--ca-bundle", path("out"), "--cmd", "tool", "-o", output},
       "Certificate bundle '" + path("out") + "' is not a regular file"},
      {{"--stub", stub, "--dir", path("bundled"), "--ca-bundle", zip, "--cmd", "tool", "-o", output},
       "The payload already holds 'ca-bundle.crt'; --ca-bundle would add it twice"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", path("out")},
       "Output '" + path("out") + "' is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused(c.arguments, c.message);
  }
}

TEST_F(CreateRefusalTest, UsageErrors) {
  // The rows cover how options are parsed as well as which go together. "--cmd=tool" and "--cmd x"
  // count as the same option, as do -o and --output; "--bogus=1" is reported without its value;
  // "-qv" is read as -q and -v; and after "--" even "-o" is a plain argument. For --threads, 0 and
  // 65 lie just outside the range 1 to 64, and the newline ending those messages shows that
  // nothing follows the quoted value.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--stub", stub, "--cmd", "tool", "-o", output}, "give exactly one of --zip ARCHIVE.zip and --dir PAYLOAD"},
      {{"--stub", stub, "--zip", zip, "--dir", path("payload"), "--cmd", "tool", "-o", output},
       "give exactly one of --zip ARCHIVE.zip and --dir PAYLOAD"},
      {{"--stub", stub, "--zip", zip, "--ca-bundle", zip, "--cmd", "tool", "-o", output},
       "--ca-bundle works with --dir only"},
      {{"--stub", stub, "--zip", zip, "-o", output}, "--cmd TEMPLATE is required"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool"}, "-o PACKAGE is required"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "--cmd", "x", "-o", output}, "create: --cmd given twice"},
      {{"--stub", stub, "--zip", zip, "--cmd=tool", "--cmd", "x", "-o", output}, "create: --cmd given twice"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output, "--output", output},
       "create: --output given twice"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output, "--bogus"}, "create: unknown option '--bogus'"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output, "--bogus=1"},
       "create: unknown option '--bogus'"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output, "-x"}, "create: unknown option '-x'"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o"}, "create: -o needs a value"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output, "--quiet=no"}, "create: --quiet takes no value"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output, "-qv"}, "create: -q and -v exclude each other"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output, "extra"},
       "create: unexpected argument 'extra'; the package is named with -o"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool", "--", "-o", output},
       "create: unexpected argument '-o'; the package is named with -o"},
      {{"--stub", stub, "--zip", zip, "--threads", "2", "--cmd", "tool", "-o", output},
       "create: --threads works with --dir only"},
      {{"--stub", stub, "--zip", zip, "--method", "deflate", "--cmd", "tool", "-o", output},
       "create: --method works with --dir only"},
      {{"--stub", stub, "--dir", path("payload"), "--threads", "0", "--cmd", "tool", "-o", output},
       "create: --threads takes a number from 1 to 64, not '0'\n"},
      {{"--stub", stub, "--dir", path("payload"), "--threads=65", "--cmd", "tool", "-o", output},
       "create: --threads takes a number from 1 to 64, not '65'\n"},
      {{"--stub", stub, "--dir", path("payload"), "--threads", "4x", "--cmd", "tool", "-o", output},
       "create: --threads takes a number from 1 to 64, not '4x'\n"},
      {{"--stub", stub, "--dir", path("payload"), "--threads", "", "--cmd", "tool", "-o", output},
       "create: --threads takes a number from 1 to 64, not ''\n"},
  };
  // One message line, then the short usage.
  const std::string shortUsage =
      "Usage: kuv_fwsfx_gen create [-q | -v] [--stub STUB]\n"
      "                            (--zip ARCHIVE.zip | --dir PAYLOAD [--ca-bundle FILE])\n"
      "                            --cmd TEMPLATE [--extra-tool COMMAND] [--sign NAME.key]\n"
      "                            [--label TEXT] -o PACKAGE\n"
      "Try 'kuv_fwsfx_gen create --help' for more information.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Usage errors exit with 2, unlike the status 1 that expectRefused assumes by default.
    expectRefused(c.arguments, c.message, ProcessOptions(), 2);
    std::vector<std::string> all = {"create"};
    all.insert(all.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult result = runGenerator(all);
    // Everything behind the first newline has to be the usage text, so the message takes exactly
    // one line. If there were no newline at all, npos + 1 wraps to 0 and the whole text is
    // compared, which fails as it should.
    EXPECT_EQ(result.err.substr(result.err.find('\n') + 1), shortUsage);
    // The usage goes to standard error when it follows a mistake; standard output stays empty for
    // callers that read it.
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(CreateRefusalTest, ArchiveOfFourGibibytes) {
  // Sparse: the size alone decides, before a byte of it is read.
  std::string big = path("big.zip");
  writeFile(big, "");
  // 4294967296 is 2 to the power of 32, the first size refused. truncate extends the empty file
  // with a hole, so it takes up next to no disk space. The file reads as zeros and has no end
  // record, so the size has to be checked first: otherwise the message would be that it is not a
  // ZIP archive.
  ASSERT_EQ(truncate(big.c_str(), 4294967296LL), 0);
  expectRefused({"--stub", stub, "--zip", big, "--cmd", "tool", "-o", output},
                "is 4294967296 bytes; a package holds archives below 4 GiB only");
}

TEST_F(CreateRefusalTest, PackageGivenAsTheStub) {
  std::string package = path("package");
  // The package is put together by hand: stub, archive, the command padded to 256 bytes, four zero
  // bytes and the version section. It begins with the bytes of a good stub, so only what follows
  // them can give it away.
  writeFile(package,
            readFile(stub) + readFile(zip) + padded("tool", 256) + std::string(4, '\0') + expectedVersionSection(),
            0755);
  expectRefused({"--stub", package, "--zip", zip, "--cmd", "tool", "-o", output},
                "stub '" + package + "' already holds a version section: it is a package, not a bare stub");
  // Followed by trailing bytes it is still a package.
  appendFile(package, std::string(100, 'z'));
  // With 100 bytes behind it the version section is no longer at the end of the file, so looking
  // at the file's tail alone would miss it.
  expectRefused({"--stub", package, "--zip", zip, "--cmd", "tool", "-o", output}, "already holds a version section");
}

TEST_F(CreateRefusalTest, CaBundlePlaceholderWithoutTheBundle) {
  // The archive does hold a ca-bundle.crt, but below sub/. Only a top-level entry satisfies the
  // placeholder, so a search by base name would wrongly accept this archive.
  std::string bare = path("bare.zip");
  ASSERT_TRUE(
      writeZip(bare, {fileEntry("tool", "#!/bin/sh\n", 0100755), fileEntry("sub/ca-bundle.crt", "not top level\n")}));
  std::string message = "The template uses %ca-bundle.crt% but the archive has no top-level ca-bundle.crt";
  // The advice fits the input: --ca-bundle works with --dir only.
  expectRefused({"--stub", stub, "--zip", bare, "--cmd", "tool --cert %ca-bundle.crt%", "-o", output},
                message + " (rebuild the archive with ca-bundle.crt at its top level)");
  // The fixture's payload directory holds only the tool, so the placeholder has nothing to name
  // here either; just the advice differs from the archive's.
  expectRefused({"--stub", stub, "--dir", path("payload"), "--cmd", "tool --cert %ca-bundle.crt%", "-o", output},
                message + " (add one with --ca-bundle FILE)");
}

TEST_F(CreateRefusalTest, PlaceholderWhereTheStubCannotFillItIn) {
  // The shared ending for constructs behind which placeholders are no longer followed. The refusal
  // then holds for the rest of the text, even where a shell would see the placeholder outside any
  // quotes.
  const std::string UNFOLLOWED =
      "behind a construct the stub does not fill placeholders after (such as $((, ${...}, <<, a line continuation "
      "or an alias)";
  struct Case {
    // The C++ escapes hide the shell text. "tool 'it'\\''s %argv%'" is tool 'it'\''s %argv%': the
    // quote closes after "it", \' is a literal quote, and a new quote opens before "s", so the
    // placeholder is inside single quotes. In tool "a\" %argv%" the escaped quote does not close
    // the string, so the placeholder is still inside double quotes.
    std::string commandTemplate;
    std::string extraTool;  // empty: none
    // The placeholder that the message must name. Where a template holds several, it is the first
    // one at fault: "tool %current-dir%#%argv%" is refused for %current-dir%, the one with the "#"
    // right behind it.
    std::string placeholder;
    std::string where;  // empty: a "#" right behind it
  } cases[] = {
      {"flash \"%argv%\"", "", "%argv%", "inside double quotes"},
      {"tool '%current-dir%'", "", "%current-dir%", "inside single quotes"},
      {"tool --cert=\"%ca-bundle.crt%\"", "", "%ca-bundle.crt%", "inside double quotes"},
      {"tool 'it'\\''s %argv%'", "", "%argv%", "inside single quotes"},
      {"tool \"a\\\" %argv%\"", "", "%argv%", "inside double quotes"},
      {"tool `echo %argv%`", "", "%argv%", "inside backquotes"},
      // Where a $( ) inside double quotes ends takes a parser: the stub fills nothing after it.
      {"tool \"$(echo `echo %argv%`)\"", "", "%argv%", UNFOLLOWED},
      {"tool \"$(echo \"%argv%\")\" %ca-bundle.crt%", "", "%argv%", UNFOLLOWED},
      {"tool ${X:-%argv%}", "", "%argv%", UNFOLLOWED},
      // The shell joins what a line continuation splits, and an alias can open a quote.
      {"tool <\\\n<E\n%argv%\nE", "", "%argv%", UNFOLLOWED},
      {"tool \"$\\\n(echo %argv%)\"", "", "%argv%", UNFOLLOWED},
      {"tool\nalias q=\"tool '\"\nq %argv%'", "", "%argv%", UNFOLLOWED},
      {"tool %argv%", "tool \\\n%device%", "%device%", UNFOLLOWED},
      {"tool \\%argv%", "", "%argv%", "after a backslash or a '$'"},
      {"tool $%argv%", "", "%argv%", "after a backslash or a '$'"},
      {"tool # %argv%", "", "%argv%", "in a comment"},
      {"tool %argv%", "tool \"%device%\"", "%device%", "inside double quotes"},
      // Filled in, %current-dir% ends in a blank, so a "#" right behind it begins a comment;
      // the stub fills in nothing behind such a "#".
      {"tool %current-dir%#%argv%", "", "%current-dir%", ""},
      {"tool %argv%#%argv%", "", "%argv%", ""},
      {"tool %ca-bundle.crt%#x", "", "%ca-bundle.crt%", ""},
      {"tool %argv%", "tool %device%#x", "%device%", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandTemplate + " / " + c.extraTool);
    std::vector<std::string> arguments = fromZip(c.commandTemplate);
    // An empty --extra-tool is refused for being empty, so the option is left out instead of being
    // passed with no text.
    if (!c.extraTool.empty()) {
      arguments.insert(arguments.end(), {"--extra-tool", c.extraTool});
    }
    // Rows with an extra tool have a valid --cmd, so the message must name --extra-tool as the
    // option whose text is wrong.
    std::string option = c.extraTool.empty() ? "--cmd" : "--extra-tool";
    // The whole rest of the line is built here. With the place "in a comment" and %argv% it reads
    // "stands in a comment, where the text filled in could run as shell code" and ends by telling
    // the user to write %argv% bare. The final newline makes sure that no further text follows on
    // that line.
    const std::string refusal =
        c.where.empty() ? "has a '#' directly behind it, which can begin a comment once the text is filled in; put "
                          "a blank between them or the '#' in quotes\n"
                        : "stands " + c.where +
                              ", where the text filled in could run as shell code; the stub quotes that text "
                              "itself, so write " +
                              c.placeholder + " bare, outside any quotes\n";
    expectRefused(arguments, option + ": the placeholder " + c.placeholder + " " + refusal);
  }
}

TEST_F(CreateRefusalTest, StubThatCannotStartAPackage) {
  // Starts from the bytes of a real stub, so each variant below differs from an acceptable file
  // only in the field that is changed.
  std::string elf = readFile(stubUnderTest());
  // 64 bytes is the size of a 64-bit ELF header. This makes the indexing of bytes 4 to 19 valid
  // and makes the 24-byte cut below really shorter than the file.
  ASSERT_GT(elf.size(), 64u);
  // Byte 4 of an ELF file is its class: 1 for 32-bit, 2 for 64-bit. The stub under test may be
  // either, and the foreign machine and the expected message are chosen to match.
  bool is64 = elf[4] == 2;
  std::string otherMachine = elf;
  // Bytes 18 and 19 hold the machine number, low byte first, so 183 is written as 183 and 0. The
  // cast is there because 183 does not fit a signed char.
  otherMachine[18] = static_cast<char>(is64 ? 183 : 40);  // AArch64, ARM
  otherMachine[19] = 0;
  std::string object = elf;
  // Bytes 16 and 17 hold the file type. The machine stays the stub's own, so the type alone must
  // cause the refusal.
  object[16] = 1;  // ET_REL: an object file
  object[17] = 0;
  writeFile(path("script"), "#!/bin/sh\necho not a stub\n", 0755);
  writeFile(path("text"), "MZ and then some text\n", 0755);
  writeFile(path("other-machine"), otherMachine, 0755);
  writeFile(path("object"), object, 0755);
  // 24 bytes are the 16 identification bytes, the type, the machine and the version. The cut file
  // thus still names an accepted machine, but its header is not complete.
  writeFile(path("cut"), elf.substr(0, 24), 0755);
  struct Case {
    std::string stubPath;
    std::string message;
  };
  // A vector and not an array, because one more row is added below depending on the generator
  // under test.
  std::vector<Case> cases = {
      {path("script"), "stub '" + path("script") + "' is not an ELF executable but a script"},
      {path("text"), "stub '" + path("text") + "' is not an ELF executable; give the sfx_stub built for packages"},
      {path("other-machine"), "stub '" + path("other-machine") + "' is built for " +
                                  (is64 ? "64-bit AArch64" : "32-bit ARM") +
                                  "; packages need the sfx_stub built for 32-bit i386"},
      {path("object"), "stub '" + path("object") + "' is an ELF file but no executable"},
      {path("cut"), "stub '" + path("cut") + "' is not an ELF executable for 32-bit i386"},
  };
  // The test build's generator also takes a stub of its own machine, as /bin/ls is; the
  // product's, whatever machine it runs on, takes the package's only.
  if (generatorTakesPackageStubsOnly()) {
    cases.push_back({"/bin/ls", "stub '/bin/ls' is built for 64-bit x86-64"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stubPath);
    expectRefused({"--stub", c.stubPath, "--zip", zip, "--cmd", "tool", "-o", output}, c.message);
  }
}

TEST_F(CreateRefusalTest, EntriesTheStubCannotUnpack) {
  if (access("/usr/bin/zip", X_OK) != 0 || access("/usr/bin/7z", X_OK) != 0) {
    GTEST_SKIP() << "needs Info-ZIP zip and 7z (scripts/setup.sh)";
  }
  makeDirs(path("src"));
  writeFile(path("src/tool"), ECHO_TOOL, 0755);
  std::string data;
  for (int line = 0; line < 3000; ++line) {
    // The 3000 lines come to 28890 bytes of near repetition. An archiver stores a file that does
    // not shrink, and a stored entry would not be refused for its method.
    data += "line " + std::to_string(line) + "\n";  // compressible, so every method packs it
  }
  writeFile(path("src/data"), data);
  // Each refusal names the entry, then says what to do about the archive.
  const std::string methods =
      "-E- The archive holds entries of methods the stub cannot unpack: rebuild the archive with deflate (zip -r, "
      "7z -mm=Deflate) or pass the directory with --dir (and --method zstd for Zstandard)\n";
  // The advice differs by cause: another method cures a compression the stub lacks, but does
  // nothing for an encrypted entry.
  const std::string password = "-E- The archive holds encrypted entries: rebuild it without a password\n";
  struct Case {
    std::string archiver;
    std::vector<std::string> arguments;  // the archive's path follows the first argument
    std::string message;
    std::string advice;  // the last line
  } cases[] = {
      {"/usr/bin/zip", {"-q", "-P", "secret"}, "Entry 'tool' is encrypted; the stub has no password to give", password},
      {"/usr/bin/zip", {"-q", "-Z", "bzip2"},
       "Entry 'data' is compressed with bzip2 (method 12); the stub unpacks stored, deflated and Zstandard entries only", methods},
      {"/usr/bin/7z", {"a", "-bd", "-tzip", "-m0=lzma"}, "Entry 'data' is compressed with LZMA (method 14)", methods},
      {"/usr/bin/7z", {"a", "-bd", "-tzip", "-mem=AES256", "-psecret"}, "Entry 'data' is encrypted with AES",
       password},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each row gets a new file name because zip and 7z add to an archive that already exists,
    // which would mix the entries of two rows.
    std::string archive = path("archive" + std::to_string(++number) + ".zip");
    std::vector<std::string> arguments = c.arguments;
    // The archive's path goes behind all of the row's options, and the files to pack follow it, as
    // in "zip -q -Z bzip2 archive2.zip tool data".
    arguments.insert(arguments.end(), {archive, "tool", "data"});
    ProcessOptions options;
    // Run from inside src, so the entries are named "tool" and "data" with no directory in front,
    // as the template and the messages expect.
    options.workingDir = path("src");
    ProcessResult made = runProcess(c.archiver, arguments, options);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    ProcessResult refused =
        expectRefused({"--stub", stub, "--zip", archive, "--cmd", "tool %argv%", "-o", output}, c.message);
    // Guards the subtraction in the next check: if standard error were shorter than the advice,
    // the unsigned difference would wrap and substr would throw.
    ASSERT_GE(refused.err.size(), c.advice.size());
    EXPECT_EQ(refused.err.substr(refused.err.size() - c.advice.size()), c.advice);
  }
}

TEST_F(CreateRefusalTest, ProgramWithoutAUnixMode) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "needs Info-ZIP zip (scripts/setup.sh)";
  }
  // zip -k records MS-DOS attributes only, as archivers on other systems do.
  makeDirs(path("src"));
  // The file on disk is executable, so the missing mode can come only from the way the archive was
  // written.
  writeFile(path("src/tool"), ECHO_TOOL, 0755);
  ProcessOptions options;
  options.workingDir = path("src");
  ProcessResult made = runProcess("/usr/bin/zip", {"-q", "-k", path("dos.zip"), "tool"}, options);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // -k also turns names into MS-DOS form, so the entry is TOOL and the template has to ask for it
  // in capitals.
  expectRefused({"--stub", stub, "--zip", path("dos.zip"), "--cmd", "TOOL %argv%", "-o", output},
                "The template's program 'TOOL' records no Unix mode in the archive (it was made on another system): "
                "the stub would extract it with mode 0644 less the umask and it could not run");
}

TEST_F(CreateRefusalTest, PayloadNamesHoldingABackslash) {
  // The stub skips a name holding a backslash.
  struct Case {
    std::string directory;
    std::string file;  // below the payload directory
    // For "d\\x/file" this is the directory "d\\x" and not the file: the message names the first
    // path component that holds a backslash. Each "\\" is one backslash on disk.
    std::string named;  // the path the message names
  } cases[] = {
      {"", "ends\\", "ends\\"},
      {"", "a\\b", "a\\b"},
      {"d\\x", "d\\x/file", "d\\x"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A directory for each row, so that a bad name from an earlier row cannot be the one reported.
    std::string payload = path("bs" + std::to_string(++number));
    makeDirs(payload);
    writeFile(payload + "/tool", ECHO_TOOL, 0755);
    if (!c.directory.empty()) {
      makeDirs(payload + "/" + c.directory);
    }
    writeFile(payload + "/" + c.file, "data\n");
    expectRefused({"--stub", stub, "--dir", payload, "--cmd", "tool", "-o", output},
                  "'" + payload + "/" + c.named +
                      "' has a backslash in its name, which archivers on other systems write between directories; "
                      "the stub would skip it: rename it");
  }
}

// What the stub would skip, or write as a file in place of a link, is refused, whoever
// wrote the archive: a package never runs without part of its payload.
TEST_F(CreateRefusalTest, EntriesTheStubWouldSkipOrWriteAsFiles) {
  // These endings start right after the entry's name, and the ones below begin with the quote that
  // closes it, so a full line is "-E- Entry '" + name + ending.
  const std::string SKIPPED = "; the stub would skip it and run the program without it";
  // This reason wins over the backslash one: "a\\..\\b" holds both a backslash and a "..", and its
  // row expects only the message about leading outside.
  const std::string UNSAFE = "' has an unsafe name, which leads outside the extraction directory" + SKIPPED;
  const std::string BACKSLASH =
      "' has a backslash in its name, which archivers on other systems write between "
      "directories" +
      SKIPPED + " (rebuild the archive with '/' between directories)";
  const std::string LINK =
      "' is a symbolic link; the stub makes no links and would write a file holding the link's target instead (make "
      "the archive with zip without -y, or build the package with --dir, which stores a link as the file it points "
      "to)";
  struct Case {
    std::vector<ZipEntrySpec> entries;  // after the program
    std::string err;                    // the whole of standard error
  };
  std::vector<Case> cases = {
      {{fileEntry("../evil", "x"), fileEntry("a\\..\\b", "y")},
       "-E- Entry '../evil" + UNSAFE + "\n-E- Entry 'a\\..\\b" + UNSAFE + "\n"},
      {{fileEntry("test\\Hello.txt", "x"), fileEntry("Hel\\lo.txt", "y"), fileEntry("dir\\", "", 040755)},
       "-E- Entry 'test\\Hello.txt" + BACKSLASH + "\n-E- Entry 'Hel\\lo.txt" + BACKSLASH + "\n-E- Entry 'dir\\" +
           BACKSLASH + "\n"},
      {{fileEntry("lib/libfoo.so.1", "ELF"), fileEntry("lib/libfoo.so", "libfoo.so.1", 0120777)},
       "-E- Entry 'lib/libfoo.so" + LINK + "\n"},
  };
  // Twelve bad entries, of which ten are listed one by one. The last line counts the rest: 12 - 10
  // = 2.
  Case many;
  for (int i = 1; i <= 12; ++i) {
    many.entries.push_back(fileEntry("../e" + std::to_string(i), "x"));
    if (i <= 10) {
      many.err += "-E- Entry '../e" + std::to_string(i) + UNSAFE + "\n";
    }
  }
  many.err += "-E- ... and 2 more entries the stub would skip or write as files\n";
  cases.push_back(many);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.substr(0, 40));
    // The program is present and valid, so the template has what it needs and only the added
    // entries can be refused.
    std::vector<ZipEntrySpec> entries = {fileEntry("tool", ECHO_TOOL, 0100755)};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    // Written over the fixture's archive, since fromZip names that path.
    ASSERT_TRUE(writeZip(zip, entries));
    // expectRefused only looks for the text somewhere in standard error. The comparison adds that
    // there is exactly one line for each bad entry, in archive order, and nothing else.
    EXPECT_EQ(expectRefused(fromZip("tool"), c.err).err, c.err);
  }
  // The same from Info-ZIP zip: -y stores the link as a link, and a backslash is a byte
  // of a name here.
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "needs Info-ZIP zip (scripts/setup.sh)";
  }
  makeDirs(path("src/lib"));
  writeFile(path("src/tool"), ECHO_TOOL, 0755);
  writeFile(path("src/lib/libfoo.so.1"), "ELF");
  // The target is relative to the link's own directory and exists inside the payload, so the entry
  // is refused for being a link and not for where it leads.
  ASSERT_EQ(symlink("libfoo.so.1", path("src/lib/libfoo.so").c_str()), 0);
  writeFile(path("src/Hel\\lo.txt"), "text\n");
  std::string linked = path("linked.zip");
  (void)infoZipBytes(linked, path("src"),
                     {{{"-y"}, {"tool", "lib/libfoo.so.1", "lib/libfoo.so"}, ""}});  // left at its path
  expectRefused({"--stub", stub, "--zip", linked, "--cmd", "tool", "-o", output}, "-E- Entry 'lib/libfoo.so" + LINK);
  std::string named = path("named.zip");
  (void)infoZipBytes(named, path("src"), {{{}, {"tool", "Hel\\lo.txt"}, ""}});  // left at its path
  expectRefused({"--stub", stub, "--zip", named, "--cmd", "tool", "-o", output}, "-E- Entry 'Hel\\lo.txt" + BACKSLASH);
}

TEST_F(CreateRefusalTest, OutputThatIsOneOfTheInputs) {
  writeFile(path("bundle.crt"), "certs\n");
  // A hard link is the same file under a second name, with no path to resolve. Together with the
  // symbolic link and the "out/../stub" spelling it shows that comparing path strings is not
  // enough to recognise an input.
  ASSERT_EQ(link(zip.c_str(), path("zip-link").c_str()), 0);
  ASSERT_EQ(symlink(path("bundle.crt").c_str(), path("bundle-link").c_str()), 0);
  struct Case {
    std::vector<std::string> arguments;  // -o follows
    std::string outputPath;
    std::string message;
  } cases[] = {
      {{"--stub", stub, "--zip", zip, "--cmd", "tool"}, path("out/../stub"), "is the --stub input '" + stub + "'"},
      {{"--stub", stub, "--zip", zip, "--cmd", "tool"}, path("zip-link"), "is the --zip input '" + zip + "'"},
      {{"--stub", stub, "--dir", path("payload"), "--ca-bundle", path("bundle.crt"), "--cmd", "tool"},
       path("bundle-link"),
       "is the --ca-bundle input '" + path("bundle.crt") + "'"},
  };
  // Taken before the runs, so that an input overwritten by a wrongly accepted output shows up as
  // changed bytes.
  std::string stubBytes = readFile(stub), zipBytes = readFile(zip);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputPath);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-o", c.outputPath});
    expectRefused(arguments, "Output '" + c.outputPath + "' " + c.message +
                                 "; writing the package there would replace it");
    EXPECT_EQ(readFile(stub), stubBytes);
    EXPECT_EQ(readFile(zip), zipBytes);
    EXPECT_EQ(readFile(path("bundle.crt")), "certs\n");
    // The link must still be a link: a package renamed onto its path would leave the bundle intact
    // but put a regular file in the link's place.
    EXPECT_EQ(modeOf(path("bundle-link")) & S_IFMT, static_cast<mode_t>(S_IFLNK));
  }
}

TEST_F(CreateRefusalTest, OutputThatExistsAndIsNoRegularFile) {
  writeFile(path("elsewhere"), "someone's file\n");
  // These nodes have to be in the output directory itself, so it is not empty and expectRefused
  // cannot be used. The loop runs the generator directly and compares listings instead.
  ASSERT_EQ(mkfifo(path("out/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(path("elsewhere").c_str(), path("out/link").c_str()), 0);
  struct Case {
    std::string name;
    std::string kind;
  };
  std::vector<Case> cases = {{"fifo", "a FIFO"}, {"link", "a symbolic link"}};
  // The machine's own /dev/null is never put at stake: a node of the same device here.
  if (mknod(path("out/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases.push_back({"null", "a character device"});
  }
  // Listed after the last node is made, so any difference after a run comes from create.
  std::vector<std::string> before = listDir(path("out"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mode_t type = modeOf(path("out/" + c.name)) & S_IFMT;
    ProcessResult result = runGenerator({"create", "--stub", stub, "--zip", zip, "--cmd", "tool", "-o",
                                         path("out/" + c.name)});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "-E- Output '" + path("out/" + c.name) + "' exists and is " + c.kind +
                              ", not a regular file; it is left as it is\n");
    EXPECT_EQ(modeOf(path("out/" + c.name)) & S_IFMT, type) << "replaced";
    EXPECT_EQ(listDir(path("out")), before) << "left behind";
  }
  // The link's target is checked too: writing through the link would leave "out" looking untouched
  // while replacing this file.
  EXPECT_EQ(readFile(path("elsewhere")), "someone's file\n");
}

TEST_F(CreateRefusalTest, PayloadThatCannotBeStored) {
  // A real file outside the payload, so that the links to it are refused for where they lead and
  // not because they dangle. Each kind of bad entry gets a directory of its own, p1 to p5, so one
  // refusal cannot hide another.
  makeDirs(path("outside"));
  writeFile(path("outside/secret"), "s\n");
  makeDirs(path("p1"));
  ASSERT_EQ(symlink(path("outside/secret").c_str(), path("p1/link").c_str()), 0);
  expectRefused({"--stub", stub, "--dir", path("p1"), "--cmd", "tool", "-o", output},
                "Symbolic link '" + path("p1") + "/link' points outside the payload directory");

  makeDirs(path("p2"));
  // Seen from p2 this climbs to the scratch directory, enters p2 again, climbs once more and ends
  // at outside/secret. It passes through the payload directory on its way, so the path has to be
  // resolved fully before it is judged.
  ASSERT_EQ(symlink("../p2/../outside/secret", path("p2/relative").c_str()), 0);
  expectRefused({"--stub", stub, "--dir", path("p2"), "--cmd", "tool", "-o", output}, "points outside the payload");

  makeDirs(path("p3/sub"));
  // The target lies inside the payload but is a directory; a link is stored as the file it points
  // to, which a directory cannot be.
  ASSERT_EQ(symlink("sub", path("p3/dirlink").c_str()), 0);
  expectRefused({"--stub", stub, "--dir", path("p3"), "--cmd", "tool", "-o", output},
                "does not point to a regular file");

  makeDirs(path("p4"));
  ASSERT_EQ(symlink("nowhere", path("p4/dangling").c_str()), 0);
  expectRefused({"--stub", stub, "--dir", path("p4"), "--cmd", "tool", "-o", output}, "leads nowhere");

  makeDirs(path("p5"));
  // Opening a FIFO for reading normally waits for a writer, and there is none here. The entry has
  // to be recognised by its type, or the run would hang instead of being refused.
  ASSERT_EQ(mkfifo(path("p5/fifo").c_str(), 0644), 0);
  expectRefused({"--stub", stub, "--dir", path("p5"), "--cmd", "tool", "-o", output},
                "is neither a regular file nor a directory");

  writeFile(path("payload/ca-bundle.crt"), "mine\n");
  expectRefused({"--stub", stub, "--dir", path("payload"), "--ca-bundle", zip, "--cmd", "tool", "-o", output},
                "The payload already holds 'ca-bundle.crt'");
}

TEST_F(CreateRefusalTest, BadSourceDateEpoch) {
  ProcessOptions options;
  // Reaches the generator through the options of expectRefused. A bad value counts as a failed run
  // with status 1, not as a usage error, although it too is the caller's input.
  options.environment = {"SOURCE_DATE_EPOCH=yesterday"};
  expectRefused({"--stub", stub, "--dir", path("payload"), "--cmd", "tool", "-o", output},
                "SOURCE_DATE_EPOCH must be a number of seconds, not 'yesterday'", options);
}

TEST_F(CreateRefusalTest, UnreadableInputAsAnotherUser) {
  // Root is not held back by permission bits, so the refusal needs an ordinary user, and only root
  // can switch to one with setpriv.
  if (access("/usr/bin/setpriv", X_OK) != 0 || getuid() != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  // Opens the way for nobody: the scratch directory can be entered, the output directory written
  // to and the archive read. The stub, with mode 0700, is then the only obstacle in the first run.
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("out").c_str(), 0777), 0);
  ASSERT_EQ(chmod(stub.c_str(), 0700), 0);
  ASSERT_EQ(chmod(zip.c_str(), 0644), 0);
  // The program started is setpriv, which in turn runs the generator, so expectRefused does not
  // fit and its main checks are repeated here.
  ProcessResult result =
      runProcess("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", generatorUnderTest(),
                                      "create", "--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("Cannot read stub '" + stub + "': Permission denied"), std::string::npos) << result.err;
  EXPECT_EQ(listDir(path("out")), std::vector<std::string>());

  // An output directory the user cannot write to.
  ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
  // Now the reverse: the stub is readable, and nobody may enter the output directory but not
  // create files in it. The error has to name the package the user asked for, whatever file create
  // tried to open first.
  ASSERT_EQ(chmod(path("out").c_str(), 0755), 0);
  result = runProcess("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", generatorUnderTest(),
                                           "create", "--stub", stub, "--zip", zip, "--cmd", "tool", "-o", output});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("-E- Cannot write '" + output + "': Permission denied"), std::string::npos) << result.err;
  EXPECT_EQ(listDir(path("out")), std::vector<std::string>());
}

}  // namespace
