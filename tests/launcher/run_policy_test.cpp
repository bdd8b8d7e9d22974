/*
 * Pins down how a run decides on threads and on the way it copies the archive. The first test
 * compares the default settings with the CPUs available; the next two feed sizes and limits to the
 * functions that choose thread and worker counts. The last writes real package files, carves them
 * under different settings and looks at whether a copy is still pending, then finishes it. Sizes
 * are built from the program's own thresholds, so the cases follow when those change.
 */
#include "launcher/run_policy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "common/worker_threads.h"
#include "extract/entry_walk.h"
#include "package/carve_archive.h"
#include "package/chunked_digest.h"
#include "package/package_digest.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/test_package.h"

namespace {

// The policy a run starts with: a change to it shows here, whatever every other test
// still passes with.
TEST(RunPolicy, TheStubUsesTheCpusItMayRunOn) {
  const unsigned cpus = usableCpus();
  const RunSettings settings = decideRunSettings();
  EXPECT_EQ(settings.walkThreads, cpus < MAX_EXTRACTION_THREADS ? cpus : MAX_EXTRACTION_THREADS);
  EXPECT_EQ(settings.pieceThreads, cpus < MAX_PIECE_THREADS ? cpus : MAX_PIECE_THREADS);
  EXPECT_TRUE(settings.copyAlongside);
  // One less than the CPU count: 7 on eight CPUs, and 0 on a single one. The subtraction is
  // unsigned, so it relies on a count of at least one.
  EXPECT_EQ(settings.digestWorkers, cpus - 1);
}

// Allows copying beside the walk, so in the copy test the thread limit and the archive size are
// left to decide. Fields not set here keep the defaults of RunSettings.
RunSettings withWalkThreads(unsigned threads) {
  RunSettings settings;
  settings.walkThreads = threads;
  settings.copyAlongside = true;
  return settings;
}

// From the minimum size upwards, the result is the smaller of the entry count and the allowed
// threads: 3 entries with 8 allowed give 3. One byte less gives 1, and so do zero entries, since
// the walk still needs a thread.
TEST(RunPolicy, TheWalkRunsInThreadsOnlyWhereTheyGainAndTheSettingsAllow) {
  struct Case {
    std::uint64_t records, bytes;
    unsigned walkThreads, expected;
  } cases[] = {
      {100, THREADED_WORK_MIN_BYTES, 8, 8},       {100, THREADED_WORK_MIN_BYTES, 3, 3},
      {3, THREADED_WORK_MIN_BYTES, 8, 3},  // one per entry at most
      {1, 100 * THREADED_WORK_MIN_BYTES, 8, 1},   {0, 100 * THREADED_WORK_MIN_BYTES, 8, 1},
      {100, THREADED_WORK_MIN_BYTES - 1, 8, 1},  // too small to gain
      {100, 100 * THREADED_WORK_MIN_BYTES, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseWalkThreads(c.records, c.bytes, withWalkThreads(c.walkThreads)), c.expected)
        << c.records << " entries, " << c.bytes << " bytes, " << c.walkThreads << " threads allowed";
  }
}

// Zero is a valid answer here, unlike for the walk. It is expected when the limit is 0 and when
// the input is one byte under the minimum, while the minimum itself already gets workers.
TEST(RunPolicy, TheDigestTakesTheWorkersGivenWhereTheyGain) {
  const std::uint64_t large = 64 * DIGEST_CHUNK_SIZE;
  struct Case {
    std::uint64_t bytes;
    unsigned limit, expected;
  } cases[] = {
      {large, 3, 3},
      {large, 0, 0},
      {PARALLEL_DIGEST_MINIMUM - 1, 7, 0},
      {PARALLEL_DIGEST_MINIMUM, 7, 2},  // one per chunk at most
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digestWorkerCount(c.bytes, c.limit), c.expected) << c.bytes << " bytes, limit " << c.limit;
  }
  // Whatever the limit, within the buffers the digest may hold.
  EXPECT_LT(digestWorkerCount(large, 1000), 1000u);
}

class CopyPolicy : public ScratchDirTest {};

// Which way the archive is copied: beside the walk (a copy still under way when carving
// returns) or whole first.
TEST_F(CopyPolicy, TheCopyRunsBesideTheWalkOnlyWhenTheWalkRunsInThreads) {
  struct rlimit fileSize;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
  // The soft limit is the one the kernel enforces, so it decides whether the cases below can
  // apply.
  if (fileSize.rlim_cur != RLIM_INFINITY) {
    GTEST_SKIP() << "under a file size limit the copy is always made first";
  }
  // The archives are plain filler on either side of the threshold; carving is expected to succeed
  // without valid archive contents.
  const std::string large(2 * THREADED_WORK_MIN_BYTES, 'x');
  const std::string small(THREADED_WORK_MIN_BYTES - 1, 'x');
  // Differs from the "threaded walk" case in copyAlongside alone, so a different outcome comes
  // from that setting.
  RunSettings first = withWalkThreads(8);
  first.copyAlongside = false;
  struct Case {
    const char* label;
    const std::string* archive;
    RunSettings settings;
    bool alongside;
  } cases[] = {
      {"threaded walk", &large, withWalkThreads(8), true}, {"two threads", &large, withWalkThreads(2), true},
      {"one thread", &large, withWalkThreads(1), false},   {"too small for threads", &small, withWalkThreads(8), false},
      {"copy first asked for", &large, first, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Numbered names give each case its own package and work directory, so no copy from an earlier
    // case is in the way.
    const std::string package = path("pkg" + std::to_string(n));
    const std::string work = path("work" + std::to_string(n));
    ++n;
    makeDirs(work);
    writePackage(package, *c.archive, "./tool %argv%");
    PackageInfo info;
    ASSERT_EQ(carveArchiveAhead(package, package, work, info, c.settings), CarveOutcome::CARVED) << c.label;
    // This has to be looked at before finishArchiveCopy, which completes a copy still under way.
    // That call must report COPIED for a copy made first as well.
    EXPECT_EQ(info.copy != nullptr, c.alongside) << c.label;
    EXPECT_EQ(finishArchiveCopy(info), CopyOutcome::COPIED) << c.label;
  }
}

}  // namespace
