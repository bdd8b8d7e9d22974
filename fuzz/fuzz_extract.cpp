// Arbitrary bytes as archive.zip, unpacked into an extraction directory nested a few
// levels deep in a scratch directory. Afterwards every level above the extraction
// directory must hold exactly what the harness put there, and the extraction directory
// only regular files and directories: an entry that climbed out, or a link that could
// lead a later entry out, is a finding. The stub's own tree removal then has to take
// all of it away. The same bytes are unpacked again by the walk in several threads, by
// one walk thread with an entry's independent pieces on three, and once more by the
// plain walk with every entry through minizip's own stream: all four must give the same
// tree, the same lines and the same result.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "extract/extract_archive.h"
#include "fuzz_support.h"
#include "launcher/run_policy.h"
#include "setup/work_dir.h"

namespace {

// Deep enough that no entry can climb past the checked levels with a short name.
constexpr int GUARD_LEVELS = 6;
// A thousandfold inflating entry must end as a failed write, not fill the disk.
constexpr rlim_t FILE_SIZE_LIMIT = 16u << 20;

std::string startDir;
std::vector<std::string> levels;  // levels[0] the scratch root, levels.back() the work dir
std::string capturePath;          // standard output of one extraction, outside the levels

// The three ways to unpack, each into a directory of its own beside the others.
struct Way {
  const char* dir;
  WalkSettings settings;
};
std::vector<Way> ways() {
  WalkSettings threads;
  threads.threads = 4;
  WalkSettings pieces;
  pieces.threads = 1;
  pieces.pieceThreads = 3;
  WalkSettings plain;
  plain.threads = 1;
  plain.minizipOnly = true;
  WalkSettings stub;
  stub.run = decideRunSettings();
  // The ways that force the walk's threads take the stub's pieces' threads.
  threads.run = stub.run;
  plain.run = stub.run;
  return {{"pkg", stub}, {"threads", threads}, {"pieces", pieces}, {"plain", plain}};
}

// What the walk decides of a tree: names, types, modes, sizes, bytes and the files'
// dates, but for those of partly written files, which are the clock's.
void describeTree(const std::string& dir, const std::string& prefix, std::string& text) {
  const time_t recent = time(nullptr) - 600;
  for (const std::string& name : fuzzDirNames(dir)) {
    const std::string path = dir + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) fuzzFailure("lstat %s: %s", path.c_str(), std::strerror(errno));
    text += prefix + name + " " + std::to_string(info.st_mode);
    if (S_ISDIR(info.st_mode)) {
      text += "\n";
      describeTree(path, prefix + name + "/", text);
      continue;
    }
    text += " " + std::to_string(info.st_size) + " " +
            (info.st_mtime > recent ? std::string("now") : std::to_string(info.st_mtime)) + " ";
    // A file the walk left without read permission is read after a chmod of our own.
    (void)chmod(path.c_str(), 0600);
    text += readFuzzFile(path) + "\n";
  }
}

// Runs one extraction with its standard output caught.
int extractCaught(const std::string& archivePath, const std::string& extractionDir, const WalkSettings& settings,
                  std::string& out) {
  (void)fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int capture = open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || capture < 0 || dup2(capture, STDOUT_FILENO) < 0) fuzzFailure("catching stdout: %s", std::strerror(errno));
  (void)close(capture);
  const int result = extractArchiveWith(archivePath, extractionDir, settings);
  (void)fflush(stdout);
  if (dup2(saved, STDOUT_FILENO) < 0) fuzzFailure("giving stdout back: %s", std::strerror(errno));
  (void)close(saved);
  out = readFuzzFile(capturePath);
  if (chdir(startDir.c_str()) != 0) fuzzFailure("chdir back: %s", std::strerror(errno));
  return result;
}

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
  capturePath = makeFuzzScratchDir("sfx-fuzz-extract-out") + "/stdout";
  struct rlimit limit = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fuzzFailure("setrlimit: %s", std::strerror(errno));
  // Past the limit write() then fails with EFBIG, which extraction must report.
  signal(SIGXFSZ, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& workDir = levels.back();
  makeFuzzDir(workDir);
  const std::string archivePath = workDir + "/archive.zip";
  writeFuzzFile(archivePath, data, size);

  std::vector<int> results;
  std::vector<std::string> outputs;
  std::vector<std::string> trees;
  for (const Way& way : ways()) {
    const std::string extractionDir = workDir + "/" + way.dir;
    makeFuzzDir(extractionDir);
    std::string out;
    const int result = extractCaught(archivePath, extractionDir, way.settings, out);
    if (result == EXTRACT_CANNOT_ENTER) fuzzFailure("the extraction directory could not be entered");
    results.push_back(result);
    outputs.push_back(out);
  }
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
  if (workNames != std::vector<std::string>{"archive.zip", "pieces", "pkg", "plain", "threads"}) {
    for (const std::string& name : workNames) {
      if (name != "archive.zip" && name != "pieces" && name != "pkg" && name != "plain" && name != "threads") {
        fuzzFailure("extraction wrote %s/%s", workDir.c_str(), name.c_str());
      }
    }
    fuzzFailure("extraction removed archive.zip or an extraction directory");
  }
  for (const Way& way : ways()) {
    checkOnlyRegularFilesAndDirs(workDir + "/" + way.dir);
    std::string tree;
    describeTree(workDir + "/" + way.dir, "", tree);
    trees.push_back(tree);
  }
  for (std::size_t i = 1; i < trees.size(); ++i) {
    if (results[i] != results[0]) fuzzFailure("%s gave %d, %s %d", ways()[i].dir, results[i], ways()[0].dir, results[0]);
    if (outputs[i] != outputs[0]) {
      fuzzFailure("%s printed:\n%s\n%s printed:\n%s", ways()[i].dir, outputs[i].c_str(), ways()[0].dir, outputs[0].c_str());
    }
    if (trees[i] != trees[0]) fuzzFailure("%s unpacked another tree than %s", ways()[i].dir, ways()[0].dir);
  }
  // The stub's own removal, over whatever tree the archive made: it must leave nothing.
  removeTree(workDir);
  struct stat left;
  if (lstat(workDir.c_str(), &left) == 0) fuzzFailure("removeTree left %s", workDir.c_str());
  return 0;
}
