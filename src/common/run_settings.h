#pragma once

#include <cstdint>

// How a run uses threads: decided once, at the front (the stub's launcher, the
// generator's commands), and passed down to the carving, the signature check and the
// unpacking, which decide nothing of it themselves.
struct RunSettings {
  // The most threads the walk over the entries may use; 1: the plain walk alone.
  unsigned walkThreads = 1;
  // Whether an archive that the walk will unpack in threads is copied out by a thread of
  // its own beside the walk; false: copied whole first.
  bool copyAlongside = false;
  // The threads for the pieces of one entry stored in independent pieces, the entry's own
  // among them; 1: one after the other in the entry's thread.
  unsigned pieceThreads = 1;
  // The most digest workers beside the reading thread when a signature is checked; 0: the
  // digest in the reading thread alone.
  unsigned digestWorkers = 0;
};

// Whether the walk over an archive of `archiveBytes` bytes may run in threads under
// `settings`: they allow more than one, and the archive is large enough to gain from them
// (THREADED_WORK_MIN_BYTES). The copy asks this before it runs beside the walk, so that
// it never does for a walk that runs alone.
bool walkMayRunThreaded(const RunSettings& settings, std::uint64_t archiveBytes);
