#include "support/scratch_dir.h"

#include "support/files.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

std::string makeScratchDir() {
  std::vector<char> name(std::begin("/tmp/sfx-test-XXXXXX"), std::end("/tmp/sfx-test-XXXXXX"));
  if (mkdtemp(name.data()) == nullptr) {
    return "";
  }
  return name.data();
}

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  (void)remove(path);  // best effort: a test's leftovers must not fail the next test
  return 0;
}
}  // namespace

void removeScratchTree(const std::string& path) {
  if (path.empty() || path == "/") {
    return;
  }
  // Permissions a test took away (mode 0 files, unwritable directories) would stop
  // the removal of what lies below them.
  (void)nftw(
      path.c_str(),
      [](const char* entry, const struct stat* info, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) (void)chmod(entry, 0700);
        (void)info;
        return 0;
      },
      16, FTW_PHYS);
  (void)nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void ScratchDirTest::SetUp() {
  umask(022);
  scratch = makeScratchDir();
  ASSERT_FALSE(scratch.empty()) << "mkdtemp failed";
  realScratch = realPathOf(scratch);
}

void ScratchDirTest::TearDown() {
  if (HasFailure()) {
    (void)fprintf(stderr, "kept for inspection: %s\n", scratch.c_str());  // a note beside the failure
    return;
  }
  removeScratchTree(scratch);
}

std::string ScratchDirTest::path(const std::string& relative) const {
  return scratch + "/" + relative;
}
