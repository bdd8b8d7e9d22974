#include "extract/entry_spans.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint64_t SPAN_BYTES = sizeof(EntrySpan);

bool startsBefore(const EntrySpan& a, const EntrySpan& b) {
  return a.begin != b.begin ? a.begin < b.begin : a.index < b.index;
}

bool comesBefore(const EntrySpan& a, const EntrySpan& b) {
  return a.index < b.index;
}

int spillFailure(const EntrySpans& spans, int error, std::string& reason) {
  reason = "the list of where its entries lie cannot be kept in " + spans.spillDir + ": " + std::strerror(error);
  return -1;
}

// A file of the process's own that no other process can open: without a name when the
// file system allows it, else named only for as long as it takes to remove the name.
int openSpillFile(const std::string& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // No O_TMPFILE here: a kernel before 3.11 takes the flag for O_DIRECTORY alone and
  // refuses to open a directory for writing (EISDIR), a file system without it says
  // EOPNOTSUPP, and a flag refused as unknown (EINVAL) means the same.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return fd;
  }
  std::string name = dir + "/.entry-spans-XXXXXX";
  fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0 && unlink(name.c_str()) != 0) {
    const int error = errno;
    (void)close(fd);  // nothing written yet
    errno = error;
    return -1;
  }
  return fd;
}

// Spans `count` at span position `at` of the file; errno of the failure, 0 for none.
int writeSpans(int fd, const EntrySpan* spans, std::size_t count, std::uint64_t at) {
  const char* from = reinterpret_cast<const char*>(spans);
  std::size_t left = count * SPAN_BYTES;
  off_t position = static_cast<off_t>(at * SPAN_BYTES);
  while (left > 0) {
    ssize_t done = pwrite(fd, from, left, position);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return done < 0 ? errno : ENOSPC;
    }
    from += done;
    left -= static_cast<std::size_t>(done);
    position += done;
  }
  return 0;
}

int readSpans(int fd, EntrySpan* spans, std::size_t count, std::uint64_t at) {
  char* into = reinterpret_cast<char*>(spans);
  std::size_t left = count * SPAN_BYTES;
  off_t position = static_cast<off_t>(at * SPAN_BYTES);
  while (left > 0) {
    ssize_t done = pread(fd, into, left, position);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return done < 0 ? errno : EIO;  // the file is ours alone: shorter only by a fault
    }
    into += done;
    left -= static_cast<std::size_t>(done);
    position += done;
  }
  return 0;
}

// Moves the spans held in memory to the end of the file, which is made first if need be.
int writeHeld(EntrySpans& spans, std::string& reason) {
  if (spans.spill.fd < 0) {
    spans.spill.fd = openSpillFile(spans.spillDir);
    if (spans.spill.fd < 0) {
      return spillFailure(spans, errno, reason);
    }
  }
  if (int error = writeSpans(spans.spill.fd, spans.held.data(), spans.held.size(), spans.written)) {
    return spillFailure(spans, error, reason);
  }
  spans.written += spans.held.size();
  spans.held.clear();
  return 0;
}

// The first overlapping neighbours of spans sorted by their starts, fed one by one.
struct OverlapScan {
  bool started = false;
  EntrySpan before;
  SharedBytes shared;
};

// true once the pair is found: nothing after it can change the verdict.
bool scanNext(OverlapScan& scan, const EntrySpan& span) {
  if (scan.started && span.begin < scan.before.end) {
    scan.shared = {true, std::min(scan.before.index, span.index), std::max(scan.before.index, span.index)};
    return true;
  }
  scan.started = true;
  scan.before = span;
  return false;
}

// One sorted run of the file's second half, read a slice at a time during the merge.
struct RunCursor {
  std::uint64_t next = 0;  // span position in the file of the next span to read
  std::uint64_t end = 0;
  EntrySpan* slice = nullptr;
  std::size_t sliceSize = 0;
  std::size_t filled = 0;
  std::size_t at = 0;
};

// Reads the next slice of the cursor's run; false at the end of the run or on a failure
// (errno in `error`).
bool refill(int fd, RunCursor& cursor, int& error) {
  if (cursor.next >= cursor.end) {
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(cursor.sliceSize, cursor.end - cursor.next));
  error = readSpans(fd, cursor.slice, count, cursor.next);
  if (error != 0) {
    return false;
  }
  cursor.next += count;
  cursor.filled = count;
  cursor.at = 0;
  return true;
}

// Steps `cursor` on to its next span, as refill.
bool advance(int fd, RunCursor& cursor, int& error) {
  return ++cursor.at < cursor.filled || refill(fd, cursor, error);
}

// The file holds all `written` spans in central-directory order. Sorts it in runs of the
// memory's size into a second half, and merges the runs with a slice of the same memory
// each. An archive below 4 GiB holds fewer than 93.4 million records (46 bytes each at
// least), so fewer than 1,426 runs: slices of at least 45 spans. (Past 65,536 runs, over
// four billion records, a slice is one span and the buffer grows by one span a run.)
int findSharedInFile(EntrySpans& spans, SharedBytes& shared, std::string& reason) {
  const int fd = spans.spill.fd;
  const std::uint64_t total = spans.written;
  const std::uint64_t runs = (total + SPANS_HELD_IN_MEMORY - 1) / SPANS_HELD_IN_MEMORY;
  std::vector<EntrySpan> buffer(static_cast<std::size_t>(std::max<std::uint64_t>(SPANS_HELD_IN_MEMORY, runs)));
  for (std::uint64_t run = 0; run < runs; ++run) {
    const std::uint64_t first = run * SPANS_HELD_IN_MEMORY;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(SPANS_HELD_IN_MEMORY, total - first));
    int error = readSpans(fd, buffer.data(), count, first);
    if (error == 0) {
      std::sort(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count), startsBefore);
      error = writeSpans(fd, buffer.data(), count, total + first);
    }
    if (error != 0) {
      return spillFailure(spans, error, reason);
    }
  }

  std::vector<RunCursor> cursors(static_cast<std::size_t>(runs));
  const std::size_t sliceSize = buffer.size() / cursors.size();
  // The heap holds run numbers, the run whose current span starts first on top.
  auto later = [&cursors](std::size_t a, std::size_t b) {
    return startsBefore(cursors[b].slice[cursors[b].at], cursors[a].slice[cursors[a].at]);
  };
  std::vector<std::size_t> heap;
  heap.reserve(cursors.size());
  int error = 0;
  for (std::size_t run = 0; run < cursors.size(); ++run) {
    RunCursor& cursor = cursors[run];
    const std::uint64_t first = static_cast<std::uint64_t>(run) * SPANS_HELD_IN_MEMORY;
    cursor.next = total + first;
    cursor.end = total + std::min<std::uint64_t>(total, first + SPANS_HELD_IN_MEMORY);
    cursor.slice = buffer.data() + run * sliceSize;
    cursor.sliceSize = sliceSize;
    if (refill(fd, cursor, error)) {
      heap.push_back(run);
    } else if (error != 0) {
      return spillFailure(spans, error, reason);
    }
  }
  std::make_heap(heap.begin(), heap.end(), later);
  OverlapScan scan;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    RunCursor& cursor = cursors[heap.back()];
    if (scanNext(scan, cursor.slice[cursor.at])) {
      break;
    }
    if (advance(fd, cursor, error)) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else if (error != 0) {
      return spillFailure(spans, error, reason);
    } else {
      heap.pop_back();
    }
  }
  shared = scan.shared;
  // The sorted half is needed no longer; giving its space back cannot lose anything.
  (void)ftruncate(fd, static_cast<off_t>(total * SPAN_BYTES));
  return 0;
}

}  // namespace

void startEntrySpans(EntrySpans& spans, const std::string& spillDir, std::uint64_t expected) {
  spans = EntrySpans();
  spans.spillDir = spillDir;
  spans.held.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, SPANS_HELD_IN_MEMORY)));
}

int addEntrySpan(EntrySpans& spans, const EntrySpan& span, std::string& reason) {
  if (spans.count > 0) {
    if (span.begin < spans.last.begin) {
      spans.ascending = false;
    } else if (span.begin < spans.last.end && !spans.sharedWhileAscending.found) {
      spans.sharedWhileAscending = {true, spans.last.index, span.index};
    }
  }
  if (spans.held.size() == SPANS_HELD_IN_MEMORY && writeHeld(spans, reason) != 0) {
    return -1;
  }
  // Growing by doubling would pass the bound; the expected count is only a guess.
  if (spans.held.size() == spans.held.capacity()) {
    spans.held.reserve(std::min<std::size_t>(std::max<std::size_t>(2 * spans.held.size(), 16), SPANS_HELD_IN_MEMORY));
  }
  spans.held.push_back(span);
  spans.last = span;
  ++spans.count;
  return 0;
}

int findSharedBytes(EntrySpans& spans, SharedBytes& shared, std::string& reason) {
  shared = SharedBytes();
  if (spans.written > 0) {
    if (!spans.held.empty() && writeHeld(spans, reason) != 0) {
      return -1;
    }
    std::vector<EntrySpan>().swap(spans.held);  // the walk reads them from the file
    if (spans.ascending) {
      shared = spans.sharedWhileAscending;
      return 0;
    }
    return findSharedInFile(spans, shared, reason);
  }
  if (spans.ascending) {
    shared = spans.sharedWhileAscending;
    return 0;
  }
  std::sort(spans.held.begin(), spans.held.end(), startsBefore);
  OverlapScan scan;
  for (const EntrySpan& span : spans.held) {
    if (scanNext(scan, span)) {
      break;
    }
  }
  shared = scan.shared;
  // Back into central-directory order, where the walk looks them up by place.
  std::sort(spans.held.begin(), spans.held.end(), comesBefore);
  return 0;
}

bool entrySpanAt(const EntrySpans& spans, std::uint64_t index, EntrySpan& span) {
  if (index >= spans.count) {
    return false;
  }
  if (index >= spans.written) {
    span = spans.held[static_cast<std::size_t>(index - spans.written)];
    return true;
  }
  return readSpans(spans.spill.fd, &span, 1, index) == 0;
}
