// verify, the stub's --sfx-check and a real run of the stub on every archive of the
// hostile, damaged and interoperability tables: one verdict. What verify passes, the check
// calls intact and the run unpacks whole and runs; otherwise the check names the fault
// verify names first, and the run either fails on that entry (252, nothing run) or, where
// the fault is an entry the stub skips or writes otherwise, runs without it.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e/archive_tables.h"
#include "e2e/hostile_package.h"
#include "support/files.h"
#include "support/private_tmp.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"

using namespace hostile;

namespace {

// The first line of `text`, without its line end.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// What follows `prefix` at the start of `line`; empty (with a failure) when it does not start so.
std::string after(const std::string& line, const std::string& prefix) {
  if (line.compare(0, prefix.size(), prefix) != 0) {
    ADD_FAILURE() << "'" << line << "' does not begin with '" << prefix << "'";
    return std::string();
  }
  return line.substr(prefix.size());
}

// The entry name of a problem "entry 'NAME': ...", or empty for a problem of the archive.
std::string entryOf(const std::string& problem) {
  const std::string lead = "entry '";
  const std::string::size_type end = problem.find("': ");
  return problem.compare(0, lead.size(), lead) == 0 && end != std::string::npos
             ? problem.substr(lead.size(), end - lead.size())
             : std::string();
}

// A problem after which the stub goes on and runs: an entry it skips or writes otherwise.
bool runsDespite(const std::string& problem) {
  const std::string text = problem.substr(problem.find("': ") == std::string::npos ? 0 : problem.find("': ") + 3);
  return text == "unsafe name; the stub skips it" || text == "a backslash in its name; the stub skips it" ||
         text == "a symbolic link; the stub writes a regular file holding its target instead";
}

class VerifyAgreesWithStubTest : public ScratchDirTest {
 protected:
  // Runs verify, --sfx-check and the stub on the package of `archive` and checks that they
  // agree; returns whether the run ran its command.
  bool expectOneVerdict(const std::string& what, const std::string& archive) {
    SCOPED_TRACE(what);
    const std::string package = path("pkg");
    writePackage(package, archive, REPORT_COMMAND);
    char real[PATH_MAX];
    EXPECT_NE(realpath(package.c_str(), real), nullptr);
    const ProcessResult verify = runProcess(generatorUnderTest(), {"verify", "-q", package});
    const ProcessResult check = runProcess(package, {"--sfx-check"}, ProcessOptions{scratch, {}, {}, "", ""});
    const std::string work = path("work");
    removeScratchTree(work);
    makeDirs(work);
    const ProcessResult run = runProcess(package, {"--sfx-extract-dir", work}, ProcessOptions{scratch, {}, {}, "", ""});
    EXPECT_EQ(listDir(work), std::vector<std::string>{}) << "the run left something behind";
    removeScratchTree(work);
    const bool ran = contains(run.out, REPORT_MARKER);
    if (verify.exitCode == 0) {
      EXPECT_EQ(verify.err, "");
      EXPECT_EQ(check.exitCode, 0) << check.err;
      EXPECT_EQ(check.out, "intact\n");
      EXPECT_EQ(check.err, "");
      EXPECT_EQ(run.exitCode, 0) << "verify passed it, the run did not:\n" << run.out << run.err;
      EXPECT_FALSE(contains(run.out, "skipping ")) << run.out;
      EXPECT_TRUE(ran) << run.out;
      return ran;
    }
    EXPECT_EQ(verify.exitCode, 1) << verify.err;
    EXPECT_EQ(check.exitCode, 252) << "verify refused it, the check did not: " << check.out;
    EXPECT_EQ(check.out, "");
    const std::string checked = after(firstLine(check.err), std::string("-E- ") + real + ": ");
    const std::string unreadable = "-E- verify: the archive in '" + package + "' (";
    if (verify.err.compare(0, unreadable.size(), unreadable) == 0) {
      EXPECT_EQ(checked, "the package holds no ZIP archive that can be read");
      EXPECT_EQ(run.exitCode, 252) << run.out << run.err;
      EXPECT_FALSE(ran) << run.out;
      return ran;
    }
    // verify's problems, one a line: those the run goes on past, and at most one after
    // them that it fails on, which the check names (or else the first of the others).
    std::vector<std::string> problems;
    const std::string lead = "-E- verify: '" + package + "': ";
    for (std::string::size_type at = 0, end; (end = verify.err.find('\n', at)) != std::string::npos; at = end + 1) {
      problems.push_back(after(verify.err.substr(at, end - at), lead));
    }
    if (!problems.empty() && contains(problems.back(), " problem(s); the stub would not extract it intact")) {
      problems.pop_back();  // the summary
    }
    EXPECT_FALSE(problems.empty()) << verify.err;
    if (problems.empty()) {
      return ran;
    }
    std::string fatal;
    for (const std::string& problem : problems) {
      if (!runsDespite(problem)) {
        EXPECT_EQ(fatal, "") << "a second fault after " << fatal << ": " << problem;
        fatal = problem;
      }
    }
    const std::string named = fatal.empty() ? problems.front() : fatal;
    EXPECT_EQ(entryOf(checked), entryOf(named)) << "verify: " << named << "\ncheck: " << checked;
    if (!contains(named, "compressed with")) {  // verify names the method by its name too
      EXPECT_EQ(checked, named);
    }
    if (fatal.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_TRUE(ran) << run.out;
      for (const std::string& problem : problems) {
        if (contains(problem, "skips it")) {
          EXPECT_TRUE(contains(run.out, "skipping " + entryOf(problem) + ": ")) << run.out;
        }
      }
      return ran;
    }
    EXPECT_EQ(run.exitCode, 252) << "verify found '" << fatal << "', the run did not:\n" << run.out << run.err;
    EXPECT_FALSE(ran) << run.out;
    const std::string entry = entryOf(fatal);
    if (!entry.empty()) {
      EXPECT_TRUE(contains(run.out, entry)) << "the run does not name " << entry << ":\n" << run.out;
    } else if (contains(fatal, "the archive is not intact: ")) {
      EXPECT_TRUE(contains(run.out, fatal + "\n")) << run.out;
    }
    return ran;
  }
};

TEST_F(VerifyAgreesWithStubTest, OnEveryArchiveOfTheTables) {
  std::vector<ArchiveCase> cases;
  for (const DamagedCase& c : damagedCases()) {
    cases.push_back({c.name, c.archive(scratch), false});
  }
  const std::string twins = zipBytes(path("z.zip"), twinEntries(reportPayload()[0]));
  for (const StructureFault& fault : structureFaults()) {
    cases.push_back({fault.what, fault.damage(twins), false});
  }
  cases.push_back({"unsafe and backslashed names", unsafeNamesArchive(scratch, path("abs-escape")), true});
  cases.push_back({"odd but safe entries", oddButSafeArchive(scratch), true});
  for (const std::vector<ArchiveCase>& table : {treeRuleCases(scratch), interoperabilityCases(scratch)}) {
    cases.insert(cases.end(), table.begin(), table.end());
  }
  for (const ArchiveCase& c : cases) {
    EXPECT_EQ(expectOneVerdict(c.what, c.archive), c.runs) << c.what;
  }
  EXPECT_FALSE(pathExists(path("abs-escape")));
}

// --sfx-check in a private namespace whose /tmp, and the file system the package lies on,
// are read-only: it says what it says anywhere, and neither file system could have taken
// a byte (a real run there fails: it cannot make its directory).
TEST_F(VerifyAgreesWithStubTest, CheckWritesNothingOnAReadOnlyFileSystem) {
  const std::string why = privateTmpUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string good = path("good");
  writePackage(good, zipBytes(path("z.zip"), reportPayload()), REPORT_COMMAND);
  std::string damaged = zipBytes(path("z.zip"), reportPayload({storedEntry("data.txt", std::string(3000, 'd'))}));
  damaged[damaged.find(std::string(3000, 'd')) + 10] = 'x';
  const std::string bad = path("bad");
  writePackage(bad, damaged, REPORT_COMMAND);
  PrivateTmp tmp;
  tmp.mountOptions = "size=1m";
  tmp.prepare = "mount -o remount,ro /tmp/in && mount -o remount,ro /tmp";
  struct Case {
    std::string package;
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  } cases[] = {
      {good, {"--sfx-check"}, 0, "intact\n", ""},
      {bad, {"--sfx-check"}, 252, "", "-E- /tmp/in/pkg: entry 'data.txt': CRC-32 mismatch: its data is damaged\n"},
      {good, {"--sfx-check", "one", "two"}, 0, "intact\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    PrivateTmpResult run = runInPrivateTmp(c.package, c.arguments, tmp);
    EXPECT_EQ(run.process.exitCode, c.status) << run.process.out << run.process.err;
    EXPECT_EQ(run.process.out, c.out);
    EXPECT_EQ(run.process.err, c.err);
    EXPECT_EQ(run.leftInTmp, std::vector<std::string>{});
    EXPECT_EQ(run.leftInIn, std::vector<std::string>{});
  }
  PrivateTmpResult plain = runInPrivateTmp(good, {}, tmp);
  EXPECT_EQ(plain.process.exitCode, 252) << "the file systems were not read-only:\n" << plain.process.out;
}

}  // namespace
