#pragma once

#include <cstdint>
#include <string>

// A progress line on standard error for a long pass over a payload: bytes done, the
// total and the rate, redrawn in place. Shown only where someone watches (standard
// error is a terminal) and where waiting is long enough to wonder (a payload larger
// than PROGRESS_THRESHOLD); a log or a pipe never receives it.
struct Progress {
  bool shown = false;
  std::string label;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  double startSeconds = 0;
  double drawnSeconds = 0;
};

constexpr std::uint64_t PROGRESS_THRESHOLD = std::uint64_t{64} << 20;

// Starts a pass over `total` bytes. A null `progress` (a quiet run) shows nothing.
void startProgress(Progress* progress, const std::string& label, std::uint64_t total);

// Counts `bytes` more done; redraws a few times a second at most. A null `progress`
// is a pass nobody watches.
void advanceProgress(Progress* progress, std::uint64_t bytes);

// Ends the line as it stands, so that a message can follow on a line of its own; the
// next redraw starts a new line.
void breakProgressLine(Progress* progress);

// Draws the last state and ends the line. Safe to call for a progress never shown.
void finishProgress(Progress* progress);
