#include "extract/path_conflicts.h"

namespace {

// 2^22 bits per filter, two probes each: at 20,000 entries a path seems taken by chance
// about once in 40,000; at a million, about once in 20.
constexpr unsigned FILTER_BITS_LOG = 22;
constexpr std::size_t FILTER_WORDS = (std::size_t{1} << FILTER_BITS_LOG) / 64;
constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;
constexpr std::uint64_t SECOND_PROBE_FACTOR = 0x9e3779b97f4a7c15ull;

// FNV-1a over the first `length` bytes' components as the kernel reads them: '/'
// separates, and empty and "." components name nothing.
std::uint64_t pathHash(const std::string& name, std::size_t length) {
  std::uint64_t hash = FNV_OFFSET;
  std::size_t at = 0;
  while (at < length) {
    std::size_t end = at;
    while (end < length && name[end] != '/') {
      ++end;
    }
    const std::size_t size = end - at;
    if (size > 0 && !(size == 1 && name[at] == '.')) {
      for (std::size_t i = at; i < end; ++i) {
        hash = (hash ^ static_cast<unsigned char>(name[i])) * FNV_PRIME;
      }
      hash = (hash ^ '/') * FNV_PRIME;  // a component's end, so "ab" is not "a/b"
    }
    at = end + 1;
  }
  return hash;
}

std::size_t probe(std::uint64_t hash, unsigned which) {
  const std::uint64_t mixed = which == 0 ? hash : ((hash >> 32) | (hash << 32)) * SECOND_PROBE_FACTOR;
  return static_cast<std::size_t>(mixed >> (64 - FILTER_BITS_LOG));
}

bool contains(const std::vector<std::uint64_t>& filter, std::uint64_t hash) {
  for (unsigned which = 0; which < 2; ++which) {
    const std::size_t bit = probe(hash, which);
    if ((filter[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) {
      return false;
    }
  }
  return true;
}

void insert(std::vector<std::uint64_t>& filter, std::uint64_t hash) {
  for (unsigned which = 0; which < 2; ++which) {
    const std::size_t bit = probe(hash, which);
    filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
}

}  // namespace

void initPathConflicts(PathConflicts& conflicts) {
  conflicts.files.assign(FILTER_WORDS, 0);
  conflicts.directories.assign(FILTER_WORDS, 0);
}

bool recordEntryPath(PathConflicts& conflicts, const std::string& name) {
  const bool isDirectory = !name.empty() && name.back() == '/';
  const std::uint64_t own = pathHash(name, name.size());
  // A path of nothing but separators and "." is the extraction directory itself.
  bool conflict =
      own == FNV_OFFSET || contains(conflicts.files, own) || (!isDirectory && contains(conflicts.directories, own));
  // The directories the extraction may make on the way: every prefix cut at a separator
  // (from the second byte on, as the walk cuts them). Their hashes are pathHash's of each
  // prefix, carried along in one scan, since a deep name has thousands of prefixes.
  std::uint64_t completed = FNV_OFFSET;  // the components before the current one
  std::uint64_t partial = FNV_OFFSET;    // and the bytes of the current one so far
  std::size_t componentStart = 0;
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (at >= 1 && name[at] == '/') {
      const std::size_t size = at - componentStart;
      const bool names = size > 0 && !(size == 1 && name[componentStart] == '.');
      const std::uint64_t parent = names ? (partial ^ '/') * FNV_PRIME : completed;
      conflict = conflict || contains(conflicts.files, parent);
      insert(conflicts.directories, parent);
    }
    if (name[at] == '/') {
      const std::size_t size = at - componentStart;
      if (size > 0 && !(size == 1 && name[componentStart] == '.')) {
        completed = (partial ^ '/') * FNV_PRIME;
      }
      partial = completed;
      componentStart = at + 1;
    } else {
      partial = (partial ^ static_cast<unsigned char>(name[at])) * FNV_PRIME;
    }
  }
  insert(isDirectory ? conflicts.directories : conflicts.files, own);
  return conflict;
}
