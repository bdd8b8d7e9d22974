#include "extract/parallel_walk.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "common/termination.h"
#include "common/worker_threads.h"
#include "extract/archive_stream.h"
#include "extract/entry_log.h"
#include "extract/entry_name.h"
#include "extract/path_conflicts.h"
#include "extract/plain_walk.h"
#include "extract/unpacked_mode.h"

namespace {

// Entries handed out ahead of the oldest one not yet taken back, per thread: enough to
// keep the threads busy behind one long entry, few enough to undo quickly.
constexpr std::uint64_t WINDOW_PER_THREAD = 32;
// The calling thread wakes at least this often, so that a signal, which its condition
// wait does not end, is seen within one interval.
constexpr long POLL_NANOSECONDS = 20 * 1000 * 1000;
// What the entries read ahead may hold at most in names and lines, whatever their names'
// lengths; one entry is read ahead whatever it costs.
constexpr std::size_t WINDOW_BYTES = 2u << 20;
constexpr std::size_t ENTRY_COST = 256;
constexpr std::size_t NAME_COST_FACTOR = 9;  // the name in the log, a line with it escaped, directories
// Thread stacks: the entry steps use little stack; the default of 8 MiB each would only
// take address space.
constexpr std::size_t THREAD_STACK_SIZE = 256 * 1024;

// One entry on its way: read from the directory, run by a thread, taken back in order.
struct EntryTask {
  std::uint64_t index = 0;
  unz64_file_pos position = {};
  bool inOrder = false;        // waits until every earlier entry is done and intact
  bool directoryEntry = false;
  std::size_t cost = 0;        // bytes its name and lines may take while it is held
  bool done = false;
  bool readFailed = false;     // the directory walk itself failed here: the log says how
  int result = 0;
  EntryLog log;
};

struct Walk;

struct Worker {
  Walk* walk = nullptr;
  unzFile handle = nullptr;
  pthread_t thread = {};
  bool started = false;
};

struct Walk {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  // Each wait has its own condition and its waiters are counted, so that no thread is
  // woken for news that is not its own: per entry a thread takes the lock once.
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;      // a task to take, or the end
  pthread_cond_t turn = PTHREAD_COND_INITIALIZER;      // an entry taken back: for in-order entries
  pthread_cond_t progress = PTHREAD_COND_INITIALIZER;  // for the calling thread
  unsigned idle = 0;             // threads waiting for work
  unsigned waitingForTurn = 0;   // threads holding an in-order entry
  bool takerWaits = false;       // the calling thread waits for progress
  const ArchiveDirectory* directory = nullptr;
  EntryContext context;
  // Only the calling thread reads the directory, outside the lock, into slots the
  // threads cannot see before `read` counts them.
  unzFile reader = nullptr;
  PathConflicts conflicts;
  std::vector<EntryTask> ring;
  std::uint64_t committed = 0;   // entries taken back, all intact
  std::uint64_t read = 0;        // entries read from the directory into the ring
  std::uint64_t taken = 0;       // entries a thread has taken
  std::size_t held = 0;          // the costs of the entries read and not yet taken back
  bool directoryEnded = false;   // nothing more to read: the last entry or a failure
  bool stopping = false;
  bool arrived = false;          // the whole archive is there: entries may be taken back
  unsigned running = 0;          // threads inside an entry
};

EntryTask& taskAt(Walk& walk, std::uint64_t index) {
  return walk.ring[static_cast<std::size_t>(index % walk.ring.size())];
}

// Reads entry `index`'s record into its slot of the ring. A failure becomes a task that
// fails where the plain walk would have failed, with its message. false: the directory
// ends with this entry.
bool readTask(Walk& walk, std::uint64_t index) {
  EntryTask& task = taskAt(walk, index);
  task = EntryTask();
  task.index = index;
  int result = UNZ_OK;
  if (index > 0) {
    result = unzGoToNextFile(walk.reader);
    if (result != UNZ_OK) {
      logLine(task.log, "error %d with zipfile in unzGoToNextFile\n", result);
    }
  }
  unz_file_info64 info = {};
  std::string name;
  if (result == UNZ_OK) {
    result = readEntryRecord(walk.reader, info, name);
    if (result != UNZ_OK) {
      logLine(task.log, "error %d with zipfile in unzGetCurrentFileInfo\n", result);
    }
  }
  if (result == UNZ_OK) {
    result = unzGetFilePos64(walk.reader, &task.position);
    if (result != UNZ_OK) {
      logLine(task.log, "error %d with zipfile in unzGetCurrentFileInfo\n", result);
    }
  }
  if (result != UNZ_OK) {
    task.readFailed = true;
    task.result = result;
    return false;
  }
  // Its log holds the name, a line may name it with control bytes escaped, and each
  // directory it makes takes a length.
  task.cost = ENTRY_COST + NAME_COST_FACTOR * name.size();
  // A refused name makes nothing, so it holds up no entry after it.
  if (entryNameRefusal(name) == EntryNameRefusal::NONE) {
    task.inOrder = recordEntryPath(walk.conflicts, name);
    task.directoryEntry = recordsDirectory(name, static_cast<unsigned>(info.version),
                                           static_cast<std::uint32_t>(info.external_fa), info.uncompressed_size);
  }
  return index + 1 < walk.directory->recordCount;
}

void runTask(Worker& worker, EntryTask& task, EntryScratch& scratch) {
  Walk& walk = *worker.walk;
  int result = unzGoToFilePos64(worker.handle, &task.position);
  if (result != UNZ_OK) {
    logLine(task.log, "error %d with zipfile in unzGetCurrentFileInfo\n", result);
    task.result = result;
    return;
  }
  EntryContext context = walk.context;
  context.newFilesOnly = !task.inOrder;
  if (context.scratch != nullptr) {
    context.scratch = &scratch;
  }
  task.result = extractCurrentEntry(worker.handle, *walk.directory, task.index, context, task.log);
}

// Whether the calling thread, waiting, has something to do: take back the oldest entry
// while the threads run low on entries to take or one waits for its turn (it wakes for
// the rest in batches), or see them all out of their entries.
bool takerHasNews(Walk& walk) {
  if (!walk.takerWaits) {
    return false;
  }
  if (walk.running == 0) {
    return true;
  }
  const bool oldestDone = walk.committed < walk.read && taskAt(walk, walk.committed).done;
  return oldestDone && (walk.read - walk.taken < walk.ring.size() / 2 || walk.waitingForTurn > 0);
}

extern "C" void* runWorker(void* argument) {
  Worker& worker = *static_cast<Worker*>(argument);
  Walk& walk = *worker.walk;
  EntryScratch scratch;
  if (walk.context.scratch != nullptr) {
    scratch.mappable = walk.context.scratch->mappable;
  }
  (void)pthread_mutex_lock(&walk.lock);
  for (;;) {
    while (!walk.stopping && walk.taken == walk.read) {
      ++walk.idle;
      (void)pthread_cond_wait(&walk.work, &walk.lock);
      --walk.idle;
    }
    if (walk.stopping) {
      break;
    }
    EntryTask& task = taskAt(walk, walk.taken);
    ++walk.taken;
    if (!task.readFailed) {
      ++walk.running;
      while (task.inOrder && !walk.stopping && walk.committed < task.index) {
        ++walk.waitingForTurn;
        (void)pthread_cond_wait(&walk.turn, &walk.lock);
        --walk.waitingForTurn;
      }
      if (!walk.stopping) {
        (void)pthread_mutex_unlock(&walk.lock);
        runTask(worker, task, scratch);
        (void)pthread_mutex_lock(&walk.lock);
      }
      --walk.running;
    }
    task.done = true;
    if (takerHasNews(walk)) {
      (void)pthread_cond_signal(&walk.progress);
    }
  }
  (void)pthread_mutex_unlock(&walk.lock);
  releaseEntryScratch(scratch);
  return nullptr;
}

// Directory entries taken back lately, which an entry undone may have made first and
// so taken away again: their places in the directory, their names read again if needed.
struct RecentDirectories {
  std::deque<std::pair<std::uint64_t, unz64_file_pos>> entries;
};

// Makes the recent directory entries' directories again; the threads are stopped.
void makeAgain(Walk& walk, const RecentDirectories& recent) {
  for (const auto& entry : recent.entries) {
    unz_file_info64 info = {};
    std::string name;
    if (unzGoToFilePos64(walk.reader, &entry.second) != UNZ_OK || readEntryRecord(walk.reader, info, name) != UNZ_OK) {
      continue;  // read once already: a failure now changes nothing the walk has to say
    }
    EntryLog ignored;  // made before without a message: any failure now is the undone entry's
    if (makeEntryDir(walk.context.extractionDir, name) != 0 && errno == ENOENT) {
      (void)makeEntryDirPath(walk.context.extractionDir, name, ignored);
    }
  }
}

void waitForProgress(Walk& walk) {
  walk.takerWaits = true;
  waitAtMost(walk.progress, walk.lock, POLL_NANOSECONDS);
  walk.takerWaits = false;
}

// Stops the threads once they are out of their entries; under the lock.
void stopWorkers(Walk& walk) {
  walk.stopping = true;
  (void)pthread_cond_broadcast(&walk.work);
  (void)pthread_cond_broadcast(&walk.turn);
  while (walk.running > 0) {
    waitForProgress(walk);
  }
}

// Undoes every entry read from the directory from `first` on, and makes the directories
// of recent directory entries again where that took them away.
void undoFrom(Walk& walk, std::uint64_t first, const RecentDirectories& recent) {
  std::vector<EntryLog*> logs;
  for (std::uint64_t index = first; index < walk.read; ++index) {
    logs.push_back(&taskAt(walk, index).log);
  }
  undoEntries(logs, walk.context.extractionDir);
  makeAgain(walk, recent);
}

// Reads records into the free slots of the ring, outside the lock; under it on entry and
// return. Threads waiting for work are woken for what was read.
void readAhead(Walk& walk) {
  const std::uint64_t first = walk.read;
  const std::uint64_t end = walk.committed + walk.ring.size();
  // Only this thread changes `held`: taking back lowers it, reading raises it.
  std::size_t held = walk.held;
  (void)pthread_mutex_unlock(&walk.lock);
  std::uint64_t index = first;
  bool more = true;
  while (more && index < end && (held < WINDOW_BYTES || index == walk.committed)) {
    more = readTask(walk, index);
    held += taskAt(walk, index).cost;
    ++index;
  }
  (void)pthread_mutex_lock(&walk.lock);
  walk.held = held;
  walk.read = index;
  walk.directoryEnded = !more;
  if (walk.idle > 0) {
    (void)pthread_cond_broadcast(&walk.work);
  }
}

// Stops the threads and undoes every entry not yet taken back: what a walk that ends
// before its last entry leaves. Under the lock.
void abandonWalk(Walk& walk, const RecentDirectories& recent) {
  stopWorkers(walk);
  undoFrom(walk, walk.committed, recent);
}

// Whether the oldest entry not yet taken back is finished. Under the lock.
bool oldestDone(Walk& walk) {
  return walk.committed < walk.read && taskAt(walk, walk.committed).done;
}

// Waits for the whole archive before the first entry is taken back: nothing is printed
// or kept before, so a copy that fails half-way must leave what an archive that never
// arrived leaves. Under the lock on entry and return, outside it while waiting. False
// when the archive did not arrive; the copy, or the signal that stopped it, says why.
bool awaitArrivalBeforeTakingBack(Walk& walk) {
  if (walk.arrived || !oldestDone(walk)) {
    return true;
  }
  (void)pthread_mutex_unlock(&walk.lock);
  walk.arrived = awaitWholeFile(walk.context.arrival);
  (void)pthread_mutex_lock(&walk.lock);
  return walk.arrived;
}

// Ends the walk at `task`, the oldest entry, which failed: the threads stopped and every
// entry from it on undone. A failed read prints what the thread wrote down. Otherwise the
// plain walk goes on from that entry, so its message and what it leaves are exactly the
// plain walk's, whatever the threads ran into. Under the lock on entry and return; the
// walk's result.
int endAtFailedEntry(Walk& walk, unzFile archive, EntryTask& task, const RecentDirectories& recent) {
  abandonWalk(walk, recent);
  if (task.readFailed) {
    printPlain("%s", task.log.lines.c_str());
    return task.result;
  }
  const unz64_file_pos position = task.position;
  const std::uint64_t index = task.index;
  (void)pthread_mutex_unlock(&walk.lock);
  int result = unzGoToFilePos64(archive, &position);
  if (result == UNZ_OK) {
    result = walkEntriesInOrder(archive, *walk.directory, index, walk.context);
  } else {
    printPlain("error %d with zipfile in unzGetCurrentFileInfo\n", result);
  }
  (void)pthread_mutex_lock(&walk.lock);
  return result;
}

// Takes back `task`, the oldest entry, finished without failure: its messages printed,
// its slot and window share given back, and directory entries kept in `recent` while an
// entry still running may undo them. Under the lock.
void takeBackDone(Walk& walk, EntryTask& task, RecentDirectories& recent) {
  if (!task.log.lines.empty()) {
    printPlain("%s", task.log.lines.c_str());
  }
  if (task.directoryEntry) {
    recent.entries.emplace_back(task.index, task.position);
  }
  walk.held -= task.cost;
  task.log = EntryLog();  // its memory back at once, not when the slot is reused
  ++walk.committed;
  while (!recent.entries.empty() && recent.entries.front().first + walk.ring.size() < walk.committed) {
    recent.entries.pop_front();
  }
}

// Whether records are to be read into the ring now: the directory goes on, a slot is
// free, the window has room (or the ring is empty, so one entry of any size goes), and
// either room was just made or the threads have taken every record read. Under the lock.
bool readAheadNow(const Walk& walk, bool tookBack) {
  return !walk.directoryEnded && walk.read < walk.committed + walk.ring.size() &&
         (walk.held < WINDOW_BYTES || walk.read == walk.committed) && (tookBack || walk.read == walk.taken);
}

// Takes entries back in order until the walk ends. Under the lock.
int takeBackInOrder(Walk& walk, unzFile archive) {
  RecentDirectories recent;
  const std::uint64_t total = walk.directory->recordCount;
  while (walk.committed < total) {
    if (pendingTerminationSignal() != 0) {
      abandonWalk(walk, recent);
      return UNZ_ERRNO;  // the run is ending; its caller says why
    }
    if (!awaitArrivalBeforeTakingBack(walk)) {
      abandonWalk(walk, recent);
      return UNZ_ERRNO;  // the copy, or the signal that stopped it, says why
    }
    bool tookBack = false;
    while (oldestDone(walk)) {
      EntryTask& task = taskAt(walk, walk.committed);
      if (task.result != 0) {
        return endAtFailedEntry(walk, archive, task, recent);
      }
      takeBackDone(walk, task, recent);
      tookBack = true;
    }
    if (tookBack && walk.waitingForTurn > 0) {
      (void)pthread_cond_broadcast(&walk.turn);
    }
    if (readAheadNow(walk, tookBack)) {
      readAhead(walk);
      continue;
    }
    if (!tookBack) {
      waitForProgress(walk);
    }
  }
  return 0;
}

}  // namespace

int walkEntriesInParallel(unzFile archive, const ArchiveDirectory& directory, unsigned threads,
                          const EntryContext& context) {
  Walk walk;
  walk.directory = &directory;
  walk.context = context;
  initPathConflicts(walk.conflicts);
  walk.directoryEnded = false;
  walk.ring.resize(static_cast<std::size_t>(WINDOW_PER_THREAD * threads));

  std::vector<Worker> workers(threads);
  SharedArchive file;
  file.descriptor = context.archive;
  file.arrival = context.arrival;
  zlib_filefunc64_def functions = sharedArchiveFunctions(&file);
  // The directory is read through a handle of its own: the caller's stays where the plain
  // walk takes over should an entry fail.
  walk.reader = unzOpen2_64("", &functions);
  if (walk.reader == nullptr) {
    return walkEntriesOnceArrived(archive, directory, context);
  }
  // The threads start with the termination signals blocked: this thread sees them.
  unsigned started = 0;
  for (Worker& worker : workers) {
    worker.walk = &walk;
    worker.handle = unzOpen2_64("", &functions);
    if (worker.handle == nullptr) {
      continue;
    }
    worker.started = startWorkerThread(worker.thread, runWorker, &worker, THREAD_STACK_SIZE);
    started += worker.started ? 1 : 0;
  }

  int result = 0;
  if (started == 0) {
    result = walkEntriesOnceArrived(archive, directory, context);
  } else {
    (void)pthread_mutex_lock(&walk.lock);
    result = takeBackInOrder(walk, archive);
    walk.stopping = true;
    (void)pthread_cond_broadcast(&walk.work);
    (void)pthread_cond_broadcast(&walk.turn);
    (void)pthread_mutex_unlock(&walk.lock);
  }
  for (Worker& worker : workers) {
    if (worker.started) {
      (void)pthread_join(worker.thread, nullptr);
    }
    if (worker.handle != nullptr) {
      (void)unzClose(worker.handle);  // read only
    }
  }
  (void)unzClose(walk.reader);  // read only
  return result;
}
