/*
 * Predicts what unpacking an archive would do, without writing its entries. The archive is opened
 * through minizip, its structure is checked, and both readings of the directory must agree before
 * the entries are walked in check mode. A callback folds each entry's log into one verdict and
 * passes it on to the caller. Path conflicts are judged against an in-memory tree of what earlier
 * entries would have made, so the order of entries matters.
 */
#include "extract/entry_check.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/visible_text.h"
#include "extract/archive_directory.h"
#include "extract/archive_stream.h"
#include "extract/entry_walk.h"
#include "extract/plain_walk.h"
#include "extract/unpacked_mode.h"

namespace {

// The components of `name` that name something: '/' separates, empty and "." ones name
// nothing, as the kernel resolves a path. ".." never reaches here (entryNameRefusal).
std::vector<std::string> pathComponents(const std::string& name) {
  std::vector<std::string> components;
  std::string::size_type start = 0;
  // The bound includes the name's size, so an empty name or a trailing '/' yields one last empty
  // component, which is dropped. "a//b/./" gives "a" and "b"; "." gives none.
  while (start <= name.size()) {
    std::string::size_type end = name.find('/', start);
    if (end == std::string::npos) {
      end = name.size();
    }
    std::string component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  return components;
}

// Link entries count as files too, because a regular file is written for them.
bool isFile(EntryKind kind) {
  return kind != EntryKind::DIRECTORY;
}

std::string quoted(const std::string& path) {
  return "'" + visibleText(path) + "'";
}

// Why a directory on the way is none, in words for the file an earlier entry put there.
std::string fileOnTheWay(const std::string& path, EntryKind kind) {
  if (kind == EntryKind::LINK_FILE) {
    return "a directory on its path, " + quoted(path) +
           ", is a symbolic link entry, which the stub writes as a file holding its target";
  }
  return "a directory on its path, " + quoted(path) + ", is a file an earlier entry wrote";
}

}  // namespace

EntryKind writtenFileKind(unsigned versionMadeBy, std::uint32_t externalAttributes) {
  // Tested before the mode, so a link entry is never classed as read-only, and a later clash with
  // it can be explained as a link.
  if (recordsSymbolicLink(versionMadeBy, externalAttributes)) {
    return EntryKind::LINK_FILE;
  }
  return (unpackedFileMode(versionMadeBy, externalAttributes, 0666) & S_IWUSR) == 0 ? EntryKind::READ_ONLY_FILE
                                                                                    : EntryKind::WRITABLE_FILE;
}

std::string checkEntryPath(EntryTree& tree, const std::string& name, EntryKind kind) {
  // The file system's own bounds: every call on the path fails with ENAMETOOLONG.
  if (name.size() >= PATH_MAX) {
    // PATH_MAX counts the terminating null byte, so the longest name that passes is one byte
    // shorter. NAME_MAX below does not count it, hence the different comparison.
    return "its name is " + std::to_string(name.size()) + " bytes long; a path holds at most " +
           std::to_string(PATH_MAX - 1);
  }
  const std::vector<std::string> components = pathComponents(name);
  for (const std::string& component : components) {
    if (component.size() > NAME_MAX) {
      return "a part of its name is " + std::to_string(component.size()) + " bytes long; a file name holds at most " +
             std::to_string(NAME_MAX);
    }
  }
  std::string path;
  // Visits only the parents: "x/y/z" looks up "x", then "x/y". Missing ones are recorded as
  // directories, so an archive needs no entries for them. Writing the bound as i + 1 avoids
  // unsigned wraparound when there are no components.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    path += (i == 0 ? "" : "/") + components[i];
    auto found = tree.nodes.find(path);
    if (found == tree.nodes.end()) {
      tree.nodes.emplace(path, EntryKind::DIRECTORY);
    } else if (isFile(found->second)) {
      return fileOnTheWay(path, found->second);
    }
  }
  // Without components the path stays "", the extraction directory, which a new tree already
  // holds.
  if (!components.empty()) {
    path += (components.size() == 1 ? "" : "/") + components.back();
  }
  auto found = tree.nodes.find(path);
  if (kind == EntryKind::DIRECTORY) {
    if (found != tree.nodes.end() && isFile(found->second)) {
      return "an earlier entry wrote a file where it makes its directory";
    }
    // Leaves a directory that is already recorded as it is, so repeated directory entries are
    // accepted.
    tree.nodes.emplace(path, EntryKind::DIRECTORY);
    return std::string();
  }
  if (found != tree.nodes.end() && found->second == EntryKind::DIRECTORY) {
    return path.empty() ? std::string("its name names the extraction directory itself")
                        : "its file would replace a directory, " + quoted(path);
  }
  // Root may write a file whatever its mode; anyone else is held to it.
  if (found != tree.nodes.end() && found->second == EntryKind::READ_ONLY_FILE && geteuid() != 0) {
    return "an earlier entry of its name was written read-only, so its file cannot be written again";
  }
  // Assignment rather than emplace, so that the last file written at a path decides its kind: a
  // writable file followed by a read-only one of the same name makes a third one fail for anyone
  // but root.
  tree.nodes[path] = kind;
  return std::string();
}

ArchiveVerdict checkArchiveInPlace(int file, std::uint64_t start, std::uint64_t length, const std::string& spillDir,
                                   EntryCheck& check, ArchiveCheckResult& result) {
  // Clears what an earlier check left in a result that is used again.
  result = ArchiveCheckResult();
  SharedArchive shared;
  shared.descriptor = file;
  shared.start = start;
  shared.length = length;
  zlib_filefunc64_def functions = sharedArchiveFunctions(&shared);
  // The path can be empty because openStream ignores it and reads the shared descriptor.
  unzFile archive = unzOpen2_64("", &functions);
  if (archive == nullptr) {
    return result.verdict = ArchiveVerdict::NOT_AN_ARCHIVE;
  }
  ArchiveDirectory directory;
  const int checked = checkArchiveDescriptorWindow(file, start, length, directory, result.reason, spillDir);
  if (checked == ARCHIVE_NOT_CHECKED) {
    result.verdict = ArchiveVerdict::NOT_CHECKED;
  } else if (checked != 0) {
    result.verdict = ArchiveVerdict::NOT_INTACT;
  } else if (!walksCheckedDirectory(archive, directory)) {
    result.verdict = ArchiveVerdict::NOT_INTACT;
    result.reason = "its central directory does not read the same twice";
  } else {
    result.entries = directory.recordCount;
    result.verdict = ArchiveVerdict::INTACT;
  }
  // An intact archive without records ends here as INTACT, and `reportEntry` is never called.
  if (result.verdict != ArchiveVerdict::INTACT || directory.recordCount == 0) {
    (void)unzClose(archive);  // read-only
    return result.verdict;
  }
  struct Report {
    EntryCheck* check;
    ArchiveCheckResult* result;
  } report = {&check, &result};
  // The caller's report sees every entry; the verdict is kept here on the way.
  EntryCheck walked;
  // The callback is a plain function pointer and can capture nothing, so it reaches the caller's
  // check and the result through this pointer. `report` lives on the stack, which suffices as the
  // walk ends before this function returns.
  walked.opaque = &report;
  walked.reportEntry = [](void* opaque, const EntryLog& log, int entryResult) {
    Report& into = *static_cast<Report*>(opaque);
    // The entry a run fails on outranks one skipped or written otherwise before it.
    if (!log.problem.empty() && (into.result->firstProblem.empty() || entryResult != 0)) {
      into.result->firstName = log.name;
      into.result->firstProblem = log.problem;
    }
    // A failing entry is not counted in `departures`. If entry 2 is skipped and entry 5 fails, the
    // count is 1, the verdict goes from DEPARTS to ENTRY_FAULT, and the name and problem kept are
    // those of entry 5.
    if (entryResult != 0) {
      into.result->verdict = ArchiveVerdict::ENTRY_FAULT;
    } else if (!log.problem.empty()) {
      ++into.result->departures;
      into.result->verdict = ArchiveVerdict::DEPARTS;
    }
    if (into.check->reportEntry != nullptr) {
      into.check->reportEntry(into.check->opaque, log, entryResult);
    }
  };
  // Moved rather than copied, as the tree grows with the archive's names. The caller's tree has
  // its contents back only after the walk, so a `reportEntry` callback must not rely on it.
  walked.tree = std::move(check.tree);
  EntryContext context;
  context.check = &walked;
  // Zstandard entries are read from the descriptor itself (entry_reader.h), as in a run.
  context.archive = file;
  context.archiveStart = start;
  const int walkResult = walkEntriesInOrder(archive, directory, 0, context);
  check.tree = std::move(walked.tree);
  // The walk is given `walked`, so what it notes about a failed step has to be copied to the
  // caller's check.
  check.stepFailedAt = walked.stepFailedAt;
  check.stepResult = walked.stepResult;
  if (walkResult != 0) {
    result.verdict = ArchiveVerdict::ENTRY_FAULT;  // a step between entries, or a signal
  }
  (void)unzClose(archive);  // read-only
  return result.verdict;
}
