// `kuv_fwsfx_gen info` and `verify` against the real stub on the fault packages the
// package-format tests make: what info refuses the stub refuses with the same messages and
// runs nothing; what info accepts the stub reads the same way: it runs the template and
// the extra-tool command that info shows, over the archive that lies where info says.
// What verify passes the stub runs; what verify refuses the stub refuses, running nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

namespace {

constexpr char MAIN_PROGRAM[] = "./run.sh ";
constexpr char EXTRA_PROGRAM[] = "./post.sh ";
constexpr std::size_t VALUE_COLUMN = 26;  // where info's values start
const std::string END_SIGNATURE("PK\5\6", 4);  // of the end of central directory record

// A script that says `says` and its arguments.
ZipEntrySpec scriptEntry(const std::string& name, const std::string& says) {
  return fileEntry(name, "#!/bin/sh\necho \"" + says + ": $*\"\n", 0100755);
}

// info's fields by name; a name given twice (the extra-tool command) keeps every value.
std::multimap<std::string, std::string> infoFields(const std::string& out) {
  std::multimap<std::string, std::string> fields;
  std::string::size_type start = 0, end;
  while ((end = out.find('\n', start)) != std::string::npos) {
    std::string line = out.substr(start, end - start);
    start = end + 1;
    std::string::size_type colon = line.find(':');
    if (colon == std::string::npos || line.size() < VALUE_COLUMN) {
      ADD_FAILURE() << "not a field: " << line;
      continue;
    }
    fields.emplace(line.substr(0, colon), line.substr(VALUE_COLUMN));
  }
  return fields;
}

long long number(const std::multimap<std::string, std::string>& fields, const std::string& name) {
  auto found = fields.find(name);
  if (found == fields.end()) {
    ADD_FAILURE() << "info shows no " << name;
    return -1;
  }
  return std::stoll(found->second);
}

class InfoAgreesWithStubTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    stubBytes = readFile(stubUnderTest());
    ASSERT_FALSE(stubBytes.empty()) << stubUnderTest();
    ASSERT_TRUE(writeZip(path("payload.zip"), {scriptEntry("run.sh", "main ran"), scriptEntry("post.sh", "post ran")}));
    archive = readFile(path("payload.zip"));
  }

  TestPackageSpec goodSpec() const {
    TestPackageSpec spec;
    spec.stubBytes = stubBytes;
    spec.archiveBytes = archive;
    spec.commandTemplate = std::string(MAIN_PROGRAM) + "one two";
    return spec;
  }

  struct Verdicts {
    ProcessResult verify;
    ProcessResult stub;
  };

  // Runs info, verify and the stub on `bytes` and checks that they agree.
  Verdicts expectAgreement(const std::string& what, const std::string& bytes) {
    SCOPED_TRACE(what);
    Verdicts verdicts;
    const std::string package = path("pkg");
    writeFile(package, bytes, 0755);
    ProcessResult info = runProcess(generatorUnderTest(), {"info", package});
    verdicts.verify = runProcess(generatorUnderTest(), {"verify", package});
    const std::string work = path("work");
    removeScratchTree(work);
    makeDirs(work);
    verdicts.stub = runProcess(package, {"--sfx-extract-dir", work});
    const ProcessResult& stub = verdicts.stub;
    EXPECT_EQ(stub.termSignal, 0) << stub.err;
    if (verdicts.verify.exitCode == 0) {
      EXPECT_EQ(stub.exitCode, 0) << "verify passed it, the stub did not:\n" << stub.out << stub.err;
    } else {
      EXPECT_EQ(verdicts.verify.exitCode, 1) << verdicts.verify.err;
      EXPECT_EQ(stub.exitCode, 252) << "verify refused it, the stub did not:\n" << verdicts.verify.err << stub.out;
      EXPECT_EQ(stub.out.find("ran:"), std::string::npos) << stub.out;
    }
    expectInfoAgreement(package, bytes, info, stub, verdicts.verify.exitCode == 0);
    return verdicts;
  }

  // `archiveIntact`: verify passed the archive, so the stub runs what info shows.
  void expectInfoAgreement(const std::string& package, const std::string& bytes, const ProcessResult& info,
                           const ProcessResult& stub, bool archiveIntact) {
    if (info.exitCode != 0) {
      EXPECT_EQ(info.exitCode, 1);
      EXPECT_EQ(info.out, "");
      EXPECT_EQ(stub.exitCode, 252) << "info refused it, the stub did not:\n" << stub.out << stub.err;
      EXPECT_EQ(stub.out.find("ran:"), std::string::npos) << stub.out;
      // No version section: info says so in its own words, where the stub blames an old
      // generator or a seek.
      if (info.err == "-E- info: '" + package + "' is not a package, or is truncated: no version section found\n") {
        EXPECT_TRUE(stub.err.find("-E- Failed to find version pattern") == 0 ||
                    stub.err.find("-E- Failed to seek version Pattern offset") == 0)
            << stub.err;
        return;
      }
      // Otherwise the reader's own messages, then info's one summary line.
      const std::string summary = "-E- info: '" + package + "' is not a package the stub can read\n";
      ASSERT_GT(info.err.size(), summary.size()) << info.err;
      ASSERT_EQ(info.err.substr(info.err.size() - summary.size()), summary) << info.err;
      std::string messages = info.err.substr(0, info.err.size() - summary.size());
      EXPECT_EQ(stub.err.compare(0, messages.size(), messages), 0)
          << "info:\n" << info.err << "stub:\n" << stub.err;
      return;
    }

    ASSERT_EQ(info.err, "");
    std::multimap<std::string, std::string> fields = infoFields(info.out);
    long long size = number(fields, "File size S"), trailing = number(fields, "Trailing bytes T");
    long long end = number(fields, "Version section end E"), command = number(fields, "Command section C");
    long long length = number(fields, "Archive length L"), start = number(fields, "Archive start A");
    EXPECT_EQ(size, static_cast<long long>(bytes.size()));
    EXPECT_EQ(end, size - trailing);
    EXPECT_EQ(start + length, command);
    ASSERT_GE(start, 0);
    std::string shownTemplate = fields.find("Command template")->second;
    std::vector<std::string> shownTools;
    for (auto [from, to] = fields.equal_range("Extra-tool command"); from != to; ++from) {
      shownTools.push_back(from->second);
    }
    EXPECT_EQ(end - command, shownTools.empty() ? 300 : 588);

    std::string window = bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    bool archiveThere = window.size() >= archive.size() && window.compare(window.size() - archive.size(),
                                                                          archive.size(), archive) == 0;
    if (!archiveThere) {
      // Nothing of our archive where info says it lies: the stub finds none either.
      EXPECT_EQ(stub.exitCode, 252) << stub.out << stub.err;
      EXPECT_NE(stub.err.find("-E- No valid attachment found\n"), std::string::npos) << stub.err;
      EXPECT_EQ(stub.out.find("ran:"), std::string::npos) << stub.out;
      return;
    }
    if (!archiveIntact) {
      return;  // the stub's refusal was held to verify's above
    }
    EXPECT_EQ(stub.exitCode, 0) << stub.out << stub.err;
    ASSERT_EQ(shownTemplate.compare(0, sizeof MAIN_PROGRAM - 1, MAIN_PROGRAM), 0) << shownTemplate;
    EXPECT_NE(stub.out.find("main ran: " + shownTemplate.substr(sizeof MAIN_PROGRAM - 1) + "\n"), std::string::npos)
        << "template shown: " << shownTemplate << "\nstub:\n" << stub.out;
    for (const std::string& tool : shownTools) {
      ASSERT_EQ(tool.compare(0, sizeof EXTRA_PROGRAM - 1, EXTRA_PROGRAM), 0) << tool;
      EXPECT_NE(stub.out.find("post ran: " + tool.substr(sizeof EXTRA_PROGRAM - 1) + "\n"), std::string::npos)
          << "extra tool shown: " << tool << "\nstub:\n" << stub.out;
    }
    if (shownTools.empty()) {
      EXPECT_EQ(stub.out.find("post ran:"), std::string::npos) << "info shows no extra tool:\n" << stub.out;
    }
  }

  std::string stubBytes;
  std::string archive;
};

TEST_F(InfoAgreesWithStubTest, OnEveryFaultPackage) {
  const std::string versionSection = fixedField(TEST_VERSION_PATTERN, 32) + fixedField("2.0", 8);
  using Change = std::function<void(TestPackageSpec&)>;
  const std::vector<std::pair<const char*, Change>> cases = {
      {"well formed", [](TestPackageSpec&) {}},
      {"extra tool", [](TestPackageSpec& s) {
         s.withExtraTool = true;
         s.extraToolCommand = std::string(EXTRA_PROGRAM) + "after";
       }},
      {"trailing bytes", [](TestPackageSpec& s) { s.trailingBytes = std::string(100, '\x01'); }},
      {"trailing pattern without NUL", [](TestPackageSpec& s) {
         s.withExtraTool = true;
         s.extraToolCommand = std::string(EXTRA_PROGRAM) + "x";
         s.trailingBytes = std::string(TEST_VERSION_PATTERN) + "!";
       }},
      {"two version sections", [&](TestPackageSpec& s) { s.trailingBytes = versionSection; }},
      {"two version sections, junk after", [&](TestPackageSpec& s) { s.trailingBytes = versionSection + "junk"; }},
      {"layout 2.1", [](TestPackageSpec& s) { s.layoutVersionField = "2.1"; }},
      {"layout 2.00", [](TestPackageSpec& s) { s.layoutVersionField = "2.00"; }},
      {"layout '2.0 '", [](TestPackageSpec& s) { s.layoutVersionField = "2.0 "; }},
      {"layout 2.0, NUL, junk", [](TestPackageSpec& s) { s.layoutVersionField = std::string("2.0\0junk", 8); }},
      {"version pattern with a non-NUL byte after it",
       [](TestPackageSpec& s) { s.versionPatternField = std::string(TEST_VERSION_PATTERN) + "x"; }},
      {"extra-tool pattern with a non-NUL byte after it", [](TestPackageSpec& s) {
         s.withExtraTool = true;
         s.extraToolCommand = std::string(EXTRA_PROGRAM) + "after";
         s.extraToolPatternField = std::string(TEST_EXTRA_TOOL_PATTERN) + "x";
       }},
      {"256-byte commands without NUL", [](TestPackageSpec& s) {
         s.commandTemplate = std::string(MAIN_PROGRAM) + std::string(256 - (sizeof MAIN_PROGRAM - 1), 'm');
         s.withExtraTool = true;
         s.extraToolCommand = std::string(EXTRA_PROGRAM) + std::string(256 - (sizeof EXTRA_PROGRAM - 1), 'e');
       }},
      {"length greater than C", [](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         s.archiveLength = static_cast<std::uint32_t>(s.stubBytes.size() + s.archiveBytes.size() + 1);
       }},
      {"length 0xffffffff", [](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         s.archiveLength = 0xffffffffu;
       }},
      {"length equal to C", [](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         s.archiveLength = static_cast<std::uint32_t>(s.stubBytes.size() + s.archiveBytes.size());
       }},
      {"length 0", [](TestPackageSpec& s) {
         s.overrideArchiveLength = true;
         s.archiveLength = 0;
       }},
  };
  for (const auto& [what, change] : cases) {
    TestPackageSpec spec = goodSpec();
    change(spec);
    expectAgreement(what, testPackageBytes(spec));
  }
}

// Archives whose structure or entries the stub cannot unpack intact: verify names the
// reason, the stub refuses with it, and neither runs anything.
TEST_F(InfoAgreesWithStubTest, OnEveryDamagedArchive) {
  ASSERT_TRUE(writeZip(path("twins.zip"), twinEntries(scriptEntry("run.sh", "main ran"))));
  const std::string twins = readFile(path("twins.zip"));
  struct Case {
    std::string what;
    std::string archive;
    std::string verifySays;  // on standard error
    std::string stubSays;    // on standard output
  };
  std::vector<Case> cases;
  for (const StructureFault& fault : structureFaults()) {
    cases.push_back({fault.what, fault.damage(twins), "': the archive is not intact: " + fault.reason + "\n",
                     "the archive is not intact: " + fault.reason + "\n"});
  }
  // Entries of a method the stub does not unpack, and an encrypted one, by a real archiver.
  if (access("/usr/bin/zip", X_OK) == 0) {
    makeDirs(path("src"));
    writeFile(path("src/run.sh"), "#!/bin/sh\necho \"main ran: $*\"\n", 0755);
    writeFile(path("src/data"), std::string(3000, 'd'));
    const std::string openRefusal = "error -103 with zipfile in unzOpenCurrentFilePassword\n";
    struct Made {
      const char* what;
      std::vector<std::string> dataOptions;
      std::string verifySays;
    } made[] = {
        {"bzip2 entry (Info-ZIP -Z bzip2)", {"-Z", "bzip2"},
         "entry 'data': compressed with bzip2 (method 12); the stub unpacks only stored, deflated and Zstandard entries\n"},
        {"encrypted entry (Info-ZIP -P)", {"-P", "secret"}, "entry 'data': encrypted; the stub supplies no password\n"},
    };
    for (const Made& m : made) {
      std::string zip = infoZipBytes(path("made.zip"), path("src"), {{{}, {"run.sh"}, ""}, {m.dataOptions, {"data"}, ""}});
      cases.push_back({m.what, zip, m.verifySays, openRefusal});
    }
  } else {
    ADD_FAILURE() << "Info-ZIP zip is not installed";
  }
  for (const Case& c : cases) {
    TestPackageSpec spec = goodSpec();
    spec.archiveBytes = c.archive;
    Verdicts verdicts = expectAgreement(c.what, testPackageBytes(spec));
    EXPECT_EQ(verdicts.verify.exitCode, 1) << c.what;
    EXPECT_NE(verdicts.verify.err.find(c.verifySays), std::string::npos) << c.what << "\n" << verdicts.verify.err;
    EXPECT_NE(verdicts.stub.out.find(c.stubSays), std::string::npos) << c.what << "\n" << verdicts.stub.out;
    EXPECT_NE(verdicts.stub.err.find("-E- No valid attachment found\n"), std::string::npos) << verdicts.stub.err;
  }
}

// Entry names with a NUL byte inside: the stub's paths end there, and so do the names
// list and verify read. Each archive is written with a stand-in byte in the name, which
// is then turned into NUL in both of the entry's records.
TEST_F(InfoAgreesWithStubTest, OnNamesWithAnEmbeddedNul) {
  struct Case {
    std::string what;
    std::string program, extra;  // the names the two scripts are written under, '|' for NUL
  } cases[] = {
      {"the program's name, a NUL, more bytes", "run.sh|tail", "post.sh"},
      {"a name cut to a safe one before its unsafe rest", "run.sh", "post.sh|/../../escape"},
      {"a name whose rest after the NUL ends in a slash", "run.sh", "post.sh|/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeZip(path("nul.zip"), {scriptEntry(c.program, "main ran"), scriptEntry(c.extra, "post ran")}));
    std::string zip = readFile(path("nul.zip"));
    const std::string& marked = c.program.find('|') != std::string::npos ? c.program : c.extra;
    std::string withNul = marked;
    withNul[withNul.find('|')] = '\0';
    std::size_t replaced = 0;
    for (std::size_t at = zip.find(marked); at != std::string::npos; at = zip.find(marked, at + marked.size())) {
      zip.replace(at, marked.size(), withNul);
      ++replaced;
    }
    ASSERT_EQ(replaced, 2u);  // the local header and the central directory record

    archive = zip;  // the archive info must show where the stub finds it
    TestPackageSpec spec = goodSpec();
    spec.withExtraTool = true;
    spec.extraToolCommand = std::string(EXTRA_PROGRAM) + "after";
    const std::string bytes = testPackageBytes(spec);
    // Readers cut such a name at its NUL or keep it whole, and so disagree about what the
    // archive holds: it is not intact, for the stub and for the generator alike.
    Verdicts verdicts = expectAgreement(c.what, bytes);
    EXPECT_EQ(verdicts.verify.exitCode, 1) << verdicts.verify.err;
    EXPECT_NE(verdicts.verify.err.find("holds a NUL byte"), std::string::npos) << verdicts.verify.err;
    EXPECT_EQ(verdicts.stub.exitCode, 252) << verdicts.stub.out << verdicts.stub.err;
    EXPECT_EQ(verdicts.stub.out.find(" ran: "), std::string::npos) << verdicts.stub.out;

    ProcessResult list = runProcess(generatorUnderTest(), {"list", path("pkg")});
    EXPECT_EQ(list.exitCode, 1) << list.err;
    EXPECT_NE(list.err.find("holds a NUL byte"), std::string::npos) << list.err;
    const std::string rest = marked.substr(marked.find('|') + 1);
    EXPECT_EQ(list.out.find(rest), std::string::npos) << list.out;
  }
}

// Archives written by Info-ZIP zip with comments up to the longest the format allows
// (zip -z): create takes each, verify and list read it, the stub runs it, as Info-ZIP
// unzip reads it. A comment that holds an end record's signature is refused everywhere,
// by unzip too: every reader takes the record nearest the end.
TEST_F(InfoAgreesWithStubTest, OnArchiveCommentsUpToTheLongest) {
  if (access("/usr/bin/zip", X_OK) != 0) {
    GTEST_SKIP() << "Info-ZIP zip is not installed";
  }
  makeDirs(path("src"));
  writeFile(path("src/run.sh"), "#!/bin/sh\necho \"main ran: $*\"\n", 0755);
  const std::string stub = path("stub");
  writeFile(stub, stubBytes, 0755);
  struct Case {
    std::size_t size;   // of the comment
    bool endSignature;  // "PK\5\6" inside the comment
  } cases[] = {{65513, false}, {65514, false}, {65535, false}, {1000, true}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.size) + "-byte comment" + (c.endSignature ? " with an end signature" : "");
    SCOPED_TRACE(what);
    // zip writes each line end of the comment as CR LF: 63 bytes a line become 64.
    std::string input, stored;
    while (stored.size() + 64 <= c.size) {
      input += std::string(62, 'c') + "\n";
      stored += std::string(62, 'c') + "\r\n";
    }
    input += std::string(c.size - stored.size(), 'e');
    stored += std::string(c.size - stored.size(), 'e');
    if (c.endSignature) {
      input.replace(10, END_SIGNATURE.size(), END_SIGNATURE);  // in the first line: the same place in both
      stored.replace(10, END_SIGNATURE.size(), END_SIGNATURE);
    }
    const std::string zip = infoZipBytes(path("made.zip"), path("src"), {{{}, {"run.sh"}, ""}, {{"-z"}, {}, input}});
    ASSERT_GE(zip.size(), stored.size());
    ASSERT_EQ(zip.substr(zip.size() - stored.size()), stored);
    archive = zip;  // the archive info must show where the stub finds it

    const std::string created = path("created");
    ProcessResult create = runProcess(generatorUnderTest(), {"create", "--stub", stub, "--zip", path("made.zip"), "--cmd",
                                                            std::string(MAIN_PROGRAM) + "one two", "-o", created});
    if (c.endSignature) {
      EXPECT_EQ(create.exitCode, 1) << create.err;
      EXPECT_NE(create.err.find("' is not a ZIP archive that can be read"), std::string::npos) << create.err;
      TestPackageSpec spec = goodSpec();
      Verdicts verdicts = expectAgreement(what, testPackageBytes(spec));
      EXPECT_EQ(verdicts.verify.exitCode, 1) << verdicts.verify.err;
      continue;
    }
    ASSERT_EQ(create.exitCode, 0) << create.err;
    Verdicts verdicts = expectAgreement(what, readFile(created));
    EXPECT_EQ(verdicts.verify.exitCode, 0) << verdicts.verify.err;
    EXPECT_NE(verdicts.stub.out.find("main ran: one two\n"), std::string::npos) << verdicts.stub.out << verdicts.stub.err;
    ProcessResult list = runProcess(generatorUnderTest(), {"list", path("pkg")});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("run.sh"), std::string::npos) << list.out;
  }
}

TEST_F(InfoAgreesWithStubTest, OnCutsThroughTheTrailer) {
  TestPackageSpec spec = goodSpec();
  spec.withExtraTool = true;
  spec.extraToolCommand = std::string(EXTRA_PROGRAM) + "after";
  const std::string whole = testPackageBytes(spec);
  // Every section boundary from the end, and a stride through the rest of the trailer.
  std::vector<std::size_t> cuts = {1, 7, 8, 9, 39, 40, 41, 287, 288, 289, 327, 328, 329, 587, 588, 589, 600};
  for (std::size_t cut = 2; cut < 600; cut += 23) {
    cuts.push_back(cut);
  }
  for (std::size_t cut : cuts) {
    expectAgreement("cut " + std::to_string(cut) + " bytes from the end", whole.substr(0, whole.size() - cut));
  }
}

}  // namespace
