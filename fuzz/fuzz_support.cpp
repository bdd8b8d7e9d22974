/*
 * Gives the fuzz targets their scratch files and their way to report a finding. A target makes a
 * scratch directory, then writes, reads and lists files below it by path. Failed system calls that
 * matter go to fuzzFailure with the path and the errno text. As that never returns, the code after
 * such a check can rely on the call having succeeded.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Taken before main runs: with -close_fd_mask libFuzzer closes the standard streams to
// silence the code under test, and a finding must still be readable.
const int reportFd = dup(2);

}  // namespace

void fuzzFailure(const char* format, ...) {
  char message[4096];
  va_list arguments;
  va_start(arguments, format);
  // The size passed leaves room for the newline, which takes the place of the NUL: of a 5000-byte
  // message 4094 characters are stored, size becomes 4094, and 4095 bytes go out.
  int length = std::vsnprintf(message, sizeof message - 1, format, arguments);
  va_end(arguments);
  // A longer message is cut; its start says what failed.
  std::size_t size = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof message - 2);
  message[size++] = '\n';
  (void)!write(reportFd >= 0 ? reportFd : 2, message, size);  // about to abort either way
  std::abort();
}

std::string makeFuzzScratchDir(const char* name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + "-XXXXXX";
  // mkdtemp fills in the X's in place, so it needs a writable buffer, and pattern then holds the
  // real path.
  if (mkdtemp(&pattern[0]) == nullptr) {
    fuzzFailure("mkdtemp %s: %s", pattern.c_str(), std::strerror(errno));
  }
  return pattern;
}

void writeFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    fuzzFailure("open %s: %s", path.c_str(), std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < size) {
    // May take fewer bytes than asked, so the next round goes on from done; with size 0 the loop
    // is skipped and the file stays empty.
    ssize_t written = write(fd, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fuzzFailure("write %s: %s", path.c_str(), std::strerror(errno));
    }
    done += static_cast<std::size_t>(written);
  }
  if (close(fd) != 0) {
    fuzzFailure("close %s: %s", path.c_str(), std::strerror(errno));
  }
}

std::string readFuzzFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fuzzFailure("open %s: %s", path.c_str(), std::strerror(errno));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      fuzzFailure("read %s: %s", path.c_str(), std::strerror(errno));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  (void)close(fd);  // read-only: nothing to lose
  return bytes;
}

void makeFuzzDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    fuzzFailure("mkdir %s: %s", path.c_str(), std::strerror(errno));
  }
}

std::vector<std::string> fuzzDirNames(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    fuzzFailure("opendir %s: %s", path.c_str(), std::strerror(errno));
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  // readdir promises no order; sorting makes the result repeatable for the same names.
  std::sort(names.begin(), names.end());
  return names;
}
