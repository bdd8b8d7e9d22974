// Runs the stub's extraction alone, in process, on an archive file: the benchmark's way to
// measure extraction before a whole package exists, and to compare copy buffer sizes.
// Usage: extract_driver ARCHIVE DIR   (DIR is created when missing)
#include <sys/stat.h>

#include <cstdio>

#include "extract/extract_archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s ARCHIVE DIR\n", argv[0]);
    return 2;
  }
  (void)mkdir(argv[2], 0755);  // an existing directory is as good
  int result = extractArchive(argv[1], argv[2]);
  return result == 0 ? 0 : 1;
}
