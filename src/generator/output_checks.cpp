#include "generator/output_checks.h"

#include <sys/stat.h>

#include "common/messages.h"

namespace {

const char* kindOfEntry(mode_t mode) {
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "of another kind";
}

}  // namespace

int checkOutputPath(const std::string& outputPath, const std::vector<NamedInput>& inputs) {
  struct stat output;
  if (stat(outputPath.c_str(), &output) == 0) {
    for (const NamedInput& input : inputs) {
      struct stat status;
      if (!input.path.empty() && stat(input.path.c_str(), &status) == 0 && status.st_dev == output.st_dev &&
          status.st_ino == output.st_ino) {
        printError("Output '%s' is the %s input '%s'; writing the package there would replace it\n", outputPath.c_str(),
                   input.option, input.path.c_str());
        return -1;
      }
    }
  }
  // Whatever stands at the output's name is what the rename replaces: the entry itself.
  struct stat entry;
  if (lstat(outputPath.c_str(), &entry) != 0 || S_ISREG(entry.st_mode)) {
    return 0;  // nothing there, or an earlier package; a path that cannot be looked at fails when written
  }
  if (S_ISDIR(entry.st_mode)) {
    printError("Output '%s' is a directory\n", outputPath.c_str());
  } else {
    printError("Output '%s' exists and is %s, not a regular file; it is left as it is\n", outputPath.c_str(),
               kindOfEntry(entry.st_mode));
  }
  return -1;
}
