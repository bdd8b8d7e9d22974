// In-process benchmarks of the package reader. The data files are made once under
// $SFX_BENCH_DIR (default /dev/shm), so the page cache, not the disk, is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/archive_copy.h"
#include "package/trailer_search.h"

namespace {

// An unset and an empty SFX_BENCH_DIR both give /dev/shm, so the paths built from the result never
// start at the root by accident.
std::string benchDir() {
  const char* dir = std::getenv("SFX_BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/dev/shm";
}

// A file of pseudo-random bytes without any version section.
std::string randomFile(const char* name, std::size_t size) {
  std::string path = benchDir() + "/" + name;
  // A readable file under this name is taken as it stands, with no look at its size or bytes.
  // After a change to a size or to the generator, use a new name or delete the old file, or the
  // benchmarks go on with the old data.
  if (access(path.c_str(), R_OK) == 0) {
    return path;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  std::vector<unsigned char> block(1 << 20);
  // A xorshift generator with a fixed start, so each newly made file has the same bytes. The start
  // must not be zero: shifts and XORs of zero stay zero, and the file would be all zeros.
  std::uint64_t state = 88172645463325252ull;
  // Whole blocks of 1 MiB are written, so a size that is no multiple of it is rounded up: 64 MiB
  // takes 64 rounds, 1.5 MiB would give 2 MiB.
  for (std::size_t written = 0; written < size; written += block.size()) {
    for (unsigned char& byte : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<unsigned char>(state);
    }
    std::fwrite(block.data(), 1, block.size(), file);
  }
  std::fclose(file);
  return path;
}

constexpr std::size_t SEARCH_FILE_SIZE = 64u << 20;

void versionSearch64MiB(benchmark::State& state) {
  std::string path = randomFile("sfx_bench_search_64m", SEARCH_FILE_SIZE);
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    off_t trailing = 0;
    std::FILE* saved = stderr;
    // Assigning to stderr relies on the C library making it a plain variable, as glibc does. The
    // null stream is closed before the saved one is put back, so the real stderr stays open for
    // the next round.
    stderr = std::fopen("/dev/null", "w");  // the expected "not found" message
    bool found = findVersionSection(file, static_cast<off_t>(SEARCH_FILE_SIZE) - 32, trailing, path.c_str());
    std::fclose(stderr);
    stderr = saved;
    benchmark::DoNotOptimize(found);
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SEARCH_FILE_SIZE));
}
BENCHMARK(versionSearch64MiB)->Unit(benchmark::kMillisecond);

// The reference: one sequential read of the same file through the same kind of stream.
void sequentialRead64MiB(benchmark::State& state) {
  // The name and size match those of the search benchmark, so both read the same cached file and
  // their rates can be compared.
  std::string path = randomFile("sfx_bench_search_64m", SEARCH_FILE_SIZE);
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    std::size_t total = 0, count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
      total += count;
    }
    benchmark::DoNotOptimize(total);
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SEARCH_FILE_SIZE));
}
BENCHMARK(sequentialRead64MiB)->Unit(benchmark::kMillisecond);

// What probing one byte at a time (a seek and a 32-byte read per position) costs, on a
// file 64 times smaller.
void bytewiseProbe1MiB(benchmark::State& state) {
  std::string path = randomFile("sfx_bench_search_1m", 1u << 20);
  const char pattern[] = "KUVO_VERSION_PATT:";
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    bool found = false;
    // The first probe is at 1048576 - 32 = 1048544, the last offset where 32 bytes still fit; the
    // walk goes down to offset 1.
    for (off_t p = (1 << 20) - 32; p > 0 && !found; --p) {
      // The 33rd byte stays zero, so strcmp stops even when all 32 bytes read are non-zero. A
      // match needs a zero byte right behind the pattern.
      char field[33] = {};
      fseeko(file, p, SEEK_SET);
      if (std::fread(field, 1, 32, file) != 32) break;
      found = std::strcmp(field, pattern) == 0;
    }
    benchmark::DoNotOptimize(found);
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (1u << 20)));
}
BENCHMARK(bytewiseProbe1MiB)->Unit(benchmark::kMillisecond);

constexpr std::size_t COPY_FILE_SIZE = 64u << 20;

// The copy loop with buffers of several sizes, to choose ARCHIVE_COPY_BUFFER_SIZE.
void copyLoop(benchmark::State& state) {
  std::string source = randomFile("sfx_bench_copy_64m", COPY_FILE_SIZE);
  std::string target = benchDir() + "/sfx_bench_copy_out";
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    FILE* in = std::fopen(source.c_str(), "rb");
    FILE* out = std::fopen(target.c_str(), "wb");
    std::size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      std::fwrite(buffer.data(), 1, count, out);
    }
    // Closing flushes what the stream still buffers, so it belongs inside the timed loop.
    std::fclose(out);
    std::fclose(in);
  }
  (void)unlink(target.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * COPY_FILE_SIZE));
}
// Runs seven buffer sizes, each four times the last: 1, 4, 16, 64 and 256 KiB, then 1 and 4 MiB.
BENCHMARK(copyLoop)->RangeMultiplier(4)->Range(1 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

void copyArchiveBytes64MiB(benchmark::State& state) {
  std::string source = randomFile("sfx_bench_copy_64m", COPY_FILE_SIZE);
  std::string target = benchDir() + "/sfx_bench_copy_out";
  for (auto _ : state) {
    FILE* in = std::fopen(source.c_str(), "rb");
    FILE* out = std::fopen(target.c_str(), "wb");
    int result = copyArchiveBytes(in, out, COPY_FILE_SIZE, target.c_str());
    benchmark::DoNotOptimize(result);
    std::fclose(out);
    std::fclose(in);
  }
  (void)unlink(target.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * COPY_FILE_SIZE));
}
BENCHMARK(copyArchiveBytes64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
