// Runs the stub's extraction alone, in process, on an archive file: the benchmark's way to
// measure extraction before a whole package exists, and to compare its ways.
// Usage: extract_driver ARCHIVE DIR [THREADS [minizip]]   (DIR is created when missing;
// THREADS 0 or missing: as the stub chooses; otherwise also the threads of an entry's
// independent pieces; "minizip": every entry through minizip's stream)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/extract_archive.h"
#include "launcher/run_policy.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: %s ARCHIVE DIR [THREADS [minizip]]\n", argv[0]);
    return 2;
  }
  WalkSettings settings;
  settings.run = decideRunSettings();
  if (argc >= 4) {
    settings.threads = static_cast<unsigned>(strtoul(argv[3], nullptr, 10));
    settings.pieceThreads = settings.threads;
  }
  settings.minizipOnly = argc == 5 && strcmp(argv[4], "minizip") == 0;
  (void)mkdir(argv[2], 0755);  // an existing directory is as good
  int result = extractArchiveWith(argv[1], argv[2], settings);
  return result == 0 ? 0 : 1;
}
