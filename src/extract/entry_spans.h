#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/owned_descriptor.h"

// Where the entries of an archive lie, kept in memory of a fixed size whatever their
// number: a zip64 archive may hold millions of entries, and the stub's memory must not
// grow with them. Up to SPANS_HELD_IN_MEMORY entries (1.5 MiB, past the classic count
// limit of 65,535) stay in memory; the places of a larger archive go to a temporary file
// without a name, which the page cache holds rather than the process. Nothing is mapped.

// Where one entry lies in the archive: its local header and its data, [begin, end).
struct EntrySpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t index = 0;  // its record's place in the central directory, from 0
};

constexpr std::size_t SPANS_HELD_IN_MEMORY = 65536;

// Two entries whose spans overlap: the first such pair in the order of their starts.
struct SharedBytes {
  bool found = false;
  std::uint64_t first = 0;   // the smaller central-directory place of the two, from 0
  std::uint64_t second = 0;  // the larger one
};

// The spans of one archive in central-directory order, spans[i].index == i.
struct EntrySpans {
  std::string spillDir;          // where the file for a large archive is made
  std::uint64_t count = 0;       // spans added
  std::uint64_t written = 0;     // the first `written` of them are in the file, the rest in `held`
  std::vector<EntrySpan> held;   // never more than SPANS_HELD_IN_MEMORY
  OwnedDescriptor spill;         // the file, once there is one
  bool ascending = true;         // no span starts before the one added before it
  EntrySpan last;                // the span added last
  SharedBytes sharedWhileAscending;
};

// Readies `spans` for an archive whose end record counts about `expected` entries; a
// file, when one is needed, is made in `spillDir`.
void startEntrySpans(EntrySpans& spans, const std::string& spillDir, std::uint64_t expected);

// Adds the span of the next entry in central-directory order.
//  0: added.
// -1: the file for a large archive cannot be made or written (a full disk, for one);
//     `reason` says why, in words that fit after "the archive cannot be checked: ".
int addEntrySpan(EntrySpans& spans, const EntrySpan& span, std::string& reason);

// After the last span: the first two entries, in the order of their starts (ties in
// central-directory order), whose spans overlap. Out of order, spans beyond memory are
// sorted in the file in runs and merged, which writes as many spans again; the file
// shrinks back afterwards. Memory stays as above whatever the count.
//  0: `shared` filled. -1: as for addEntrySpan.
int findSharedBytes(EntrySpans& spans, SharedBytes& shared, std::string& reason);

// The span of the entry at central-directory place `index`. false when there is none or
// the file cannot be read. Reads only: safe from several threads at once.
bool entrySpanAt(const EntrySpans& spans, std::uint64_t index, EntrySpan& span);
