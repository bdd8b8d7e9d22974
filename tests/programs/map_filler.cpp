// A process whose list of mappings is as long as the kernel allows, and slow to read for
// that: it maps FILE (a file of the extraction directory, so that it counts as one of the
// command's processes), then below it some 60,000 small anonymous mappings, none of which
// names a file, and goes to /, so that only its mappings tell that it uses the directory.
// SIGTERM is ignored. Usage: map_filler MARKER FILE SECONDS. It writes its pid to
// MARKER.mapped once all is mapped, and ends by itself after SECONDS (SIGALRM), so a
// failing test cannot leave it for good.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Below vm.max_map_count (65,530 by default), with room for the program's own mappings.
const long PAGE_PAIRS = 30000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return 2;
  }
  (void)signal(SIGTERM, SIG_IGN);
  (void)alarm(static_cast<unsigned>(std::atoi(argv[3])));
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) {
    return 3;
  }
  (void)close(fd);  // the mapping keeps the file
  // Mapped after the file, so the kernel places it below it, and /proc lists it first:
  // every line of it comes before the one that names the file. Alternate protections keep
  // neighbouring pages from merging into one mapping.
  const long page = sysconf(_SC_PAGESIZE);
  char* block = static_cast<char*>(mmap(nullptr, static_cast<size_t>(2 * PAGE_PAIRS * page), PROT_NONE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  if (block == MAP_FAILED) {
    return 3;
  }
  for (long i = 0; i < PAGE_PAIRS; ++i) {
    if (mprotect(block + 2 * i * page, static_cast<size_t>(page), PROT_READ) != 0) {
      return 3;
    }
  }
  if (chdir("/") != 0) {
    return 3;
  }
  const std::string path = std::string(argv[1]) + ".mapped";
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    return 3;
  }
  std::fprintf(file, "%d\n", static_cast<int>(getpid()));
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    return 3;
  }
  for (;;) {
    pause();
  }
}
