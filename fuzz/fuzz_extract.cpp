// Arbitrary bytes as archive.zip, unpacked into an extraction directory nested a few
// levels deep in a scratch directory. Afterwards every level above the extraction
// directory must hold exactly what the harness put there, and the extraction directory
// only regular files and directories: an entry that climbed out, or a link that could
// lead a later entry out, is a finding. The stub's own tree removal then has to take
// all of it away.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extract_archive.h"
#include "extract/work_dir.h"
#include "fuzz_support.h"

namespace {

// Deep enough that no entry can climb past the checked levels with a short name.
constexpr int GUARD_LEVELS = 6;
// A thousandfold inflating entry must end as a failed write, not fill the disk.
constexpr rlim_t FILE_SIZE_LIMIT = 16u << 20;

std::string startDir;
std::vector<std::string> levels;  // levels[0] the scratch root, levels.back() the work dir

void checkOnlyRegularFilesAndDirs(const std::string& dir) {
  for (const std::string& name : fuzzDirNames(dir)) {
    const std::string path = dir + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) fuzzFailure("lstat %s: %s", path.c_str(), std::strerror(errno));
    if (S_ISDIR(info.st_mode)) {
      checkOnlyRegularFilesAndDirs(path);
    } else if (!S_ISREG(info.st_mode)) {
      fuzzFailure("extraction made %s, mode %o: neither a file nor a directory", path.c_str(),
                  static_cast<unsigned>(info.st_mode));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) fuzzFailure("getcwd: %s", std::strerror(errno));
  startDir = cwd;
  levels.push_back(makeFuzzScratchDir("sfx-fuzz-extract"));
  for (int i = 1; i < GUARD_LEVELS; ++i) {
    levels.push_back(levels.back() + "/g" + std::to_string(i));
    makeFuzzDir(levels.back());
  }
  levels.push_back(levels.back() + "/work");
  struct rlimit limit = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fuzzFailure("setrlimit: %s", std::strerror(errno));
  // Past the limit write() then fails with EFBIG, which extraction must report.
  signal(SIGXFSZ, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& workDir = levels.back();
  const std::string extractionDir = workDir + "/pkg";
  makeFuzzDir(workDir);
  makeFuzzDir(extractionDir);
  const std::string archivePath = workDir + "/archive.zip";
  writeFuzzFile(archivePath, data, size);

  const int result = extractArchive(archivePath, extractionDir);
  if (chdir(startDir.c_str()) != 0) fuzzFailure("chdir back: %s", std::strerror(errno));
  if (result == EXTRACT_CANNOT_ENTER) fuzzFailure("the extraction directory could not be entered");

  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    const std::string expected = levels[i + 1].substr(levels[i].size() + 1);
    const std::vector<std::string> names = fuzzDirNames(levels[i]);
    if (names.size() != 1 || names[0] != expected) {
      for (const std::string& name : names) {
        if (name != expected) fuzzFailure("extraction wrote %s/%s", levels[i].c_str(), name.c_str());
      }
    }
  }
  const std::vector<std::string> workNames = fuzzDirNames(workDir);
  if (workNames != std::vector<std::string>{"archive.zip", "pkg"}) {
    for (const std::string& name : workNames) {
      if (name != "archive.zip" && name != "pkg") fuzzFailure("extraction wrote %s/%s", workDir.c_str(), name.c_str());
    }
    fuzzFailure("extraction removed archive.zip or the extraction directory");
  }
  checkOnlyRegularFilesAndDirs(extractionDir);
  // The stub's own removal, over whatever tree the archive made: it must leave nothing.
  removeTree(workDir);
  struct stat left;
  if (lstat(workDir.c_str(), &left) == 0) fuzzFailure("removeTree left %s", workDir.c_str());
  return 0;
}
