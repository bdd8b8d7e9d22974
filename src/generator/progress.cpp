/*
 * Draws and updates one status line for a long pass, with all its state kept in the caller's
 * Progress. startProgress decides once whether the line is shown, and the later calls do nothing
 * when it is not. Each draw returns to the start of the line without ending it; finishProgress and
 * breakProgressLine write the line end.
 */
#include "generator/progress.h"

#include <time.h>
#include <unistd.h>

#include "common/messages.h"

namespace {

// Often enough to look alive, seldom enough that a fast pass is not slowed by drawing.
constexpr double REDRAW_SECONDS = 0.25;
constexpr double MEBIBYTE = 1024.0 * 1024.0;

double nowSeconds() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return 0;
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void draw(Progress& progress, double now) {
  double elapsed = now - progress.startSeconds;
  // The first draw happens at the start time itself, so elapsed is 0 and the division has to be
  // skipped. 512 MiB done after 4 seconds gives 128.0.
  double rate = elapsed > 0 ? static_cast<double>(progress.done) / elapsed / MEBIBYTE : 0;
  // The fields keep their width, so a redraw covers the line before it.
  printPlainError("\r%s: %8.1f MiB of %.1f MiB, %7.1f MiB/s", progress.label.c_str(),
                  static_cast<double>(progress.done) / MEBIBYTE, static_cast<double>(progress.total) / MEBIBYTE, rate);
  progress.drawnSeconds = now;
}

}  // namespace

void startProgress(Progress* progress, const std::string& label, std::uint64_t total) {
  if (progress == nullptr) {
    return;
  }
  *progress = Progress();
  progress->label = label;
  progress->total = total;
  progress->shown = total > PROGRESS_THRESHOLD && isatty(STDERR_FILENO) == 1;
  if (progress->shown) {
    progress->startSeconds = nowSeconds();
    draw(*progress, progress->startSeconds);
  }
}

void advanceProgress(Progress* progress, std::uint64_t bytes) {
  if (progress == nullptr || !progress->shown) {
    return;
  }
  progress->done += bytes;
  double now = nowSeconds();
  if (now - progress->drawnSeconds >= REDRAW_SECONDS) {
    draw(*progress, now);
  }
}

void finishProgress(Progress* progress) {
  if (progress == nullptr || !progress->shown) {
    return;
  }
  draw(*progress, nowSeconds());
  printPlainError("\n");
  // With this cleared, a second finish or a late advance prints nothing.
  progress->shown = false;
}

void breakProgressLine(Progress* progress) {
  if (progress != nullptr && progress->shown) {
    printPlainError("\n");
  }
}
