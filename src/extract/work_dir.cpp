#include "extract/work_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"

namespace {

constexpr char UNIQUE_DIR_TEMPLATE[] = "/tmp/sfxter_XXXXXX";
constexpr const char* UNIQUE_DIR_ROOT = "/tmp";
constexpr mode_t NEW_DIR_MODE = 0777;
// Open directory handles nftw may hold at once; deeper trees are still walked whole.
constexpr int TREE_WALK_HANDLES = 32;

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // Failures of single entries are passed over so the rest of the tree still goes.
  if (type == FTW_DP || type == FTW_DNR) {
    (void)rmdir(path);
  } else {
    (void)unlink(path);
  }
  return 0;
}

}  // namespace

int prepareWorkDir(const LaunchOptions& options, std::string& tempRoot, std::string& workDir) {
  if (!options.extractDirGiven) {
    return makeUniqueWorkDir(tempRoot, workDir);
  }
  const std::string& given = options.extractDir;
  mode_t mode = fileMode(given);
  if (mode == static_cast<mode_t>(-1)) {
    printError("Failed to access directory %s: %s\n", given.c_str(), strerror(errno));
    return -1;
  }
  if ((mode & S_IFMT) != S_IFDIR) {
    printError("%s is not a directory\n", given.c_str());
    return -1;
  }
  tempRoot = given;
  workDir = given;
  return 0;
}

int makeUniqueWorkDir(std::string& tempRoot, std::string& workDir) {
  tempRoot = UNIQUE_DIR_ROOT;
  char name[sizeof UNIQUE_DIR_TEMPLATE];
  memcpy(name, UNIQUE_DIR_TEMPLATE, sizeof name);
  if (mkdtemp(name) == nullptr) {
    printError("Failed to create temporary directory\n");
    return -1;
  }
  workDir = name;
  return 0;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') {
    return path;
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string result = resolved;
  free(resolved);
  return result;
}

int recreateDir(const std::string& path) {
  int result = makeDir(path);
  if (result != EEXIST) {
    return result;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return EEXIST;
  }
  removeTree(path);
  return makeDir(path);
}

int makeDir(const std::string& path) {
  return mkdir(path.c_str(), NEW_DIR_MODE) == 0 ? 0 : errno;
}

void removeTree(const std::string& path) {
  if (path.empty() || path == "/") {
    return;
  }
  // FTW_PHYS: links are removed as entries, never followed; FTW_DEPTH: contents first.
  // An entry already gone makes nftw fail or skip it, which is what removal wants.
  (void)nftw(path.c_str(), removeEntry, TREE_WALK_HANDLES, FTW_DEPTH | FTW_PHYS);
}

int removeFile(const std::string& path) {
  return unlink(path.c_str());
}

mode_t fileMode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return static_cast<mode_t>(-1);
  }
  return info.st_mode;
}
