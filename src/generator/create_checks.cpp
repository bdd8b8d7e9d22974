/*
 * Judges a package before it is written, from the command texts, the label and the entry list read
 * from the archive; it opens no file itself. The text checks need only the options, so they can
 * run before the archive is read, while the entry checks need the filled list. A refusal prints
 * errors and returns false; warnAboutPackage prints warnings and returns their count, which the
 * caller turns into a refusal under --strict. The checks on the program and the CA bundle share
 * one lookup, which compares names as they end up on disk and knows nothing of PATH.
 */
#include "generator/create_checks.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/messages.h"
#include "common/placeholders.h"
#include "common/visible_text.h"
#include "extract/compression_method.h"
#include "extract/entry_name.h"
#include "extract/zip_format.h"
#include "generator/placeholder_checks.h"
#include "generator/warnings.h"
#include "package/layout.h"

namespace {

// Past this many, entries of one kind are counted, not named: an archive made on
// another system has no Unix mode on any entry.
constexpr std::size_t MAX_NAMED_ENTRIES = 10;

// The name an entry is extracted under: a leading "./" (bsdtar writes one) changes
// nothing on disk.
std::string placedName(const std::string& name) {
  std::string::size_type skip = 0;
  // Takes off repeated prefixes too: "././bin/run" moves skip to 2, then 4, and gives "bin/run".
  // skip grows only past two characters that matched, so it never exceeds the length and compare
  // cannot throw. "../x" stays as it is.
  while (name.compare(skip, 2, "./") == 0) {
    skip += 2;
  }
  return name.substr(skip);
}

// Only the entry's side goes through placedName, so `name` must come without a leading "./". A
// directory entry never matches. The pointer leads into `entries` and holds only while that vector
// is unchanged; nullptr means no such file.
const ArchiveEntry* findFileEntry(const std::vector<ArchiveEntry>& entries, const std::string& name) {
  const ArchiveEntry* found = nullptr;
  for (const ArchiveEntry& entry : entries) {
    if (placedName(entry.name) == name && !isDirectoryEntry(entry)) {
      found = &entry;  // the last of equal names is the one left on disk
    }
  }
  return found;
}

// The program the shell would start: the command's text up to its first blank, with
// leading "./" taken off, since the run form puts the extraction directory before it.
// Empty when the word holds something the shell would rewrite (quotes, expansions).
std::string programWord(const std::string& command) {
  // "./bin/run --port 80" gives "./bin/run" here and "bin/run" at the end. Without a blank,
  // find_first_of returns npos and the whole text is the word.
  std::string word = command.substr(0, command.find_first_of(" \t\n"));
  // A path the shell would build at run time cannot be looked up in the archive, so
  // warnAboutProgram takes the empty result as undecided and stays silent. The '%' covers a word
  // that holds a placeholder.
  if (word.find_first_of("'\"\\$`*?[~{%") != std::string::npos) {
    return std::string();
  }
  return placedName(word);
}

// Unsigned suits both the 0111 tests and the %04o in the messages.
unsigned modeAfterExtraction(const ArchiveEntry& entry) {
  return static_cast<unsigned>(entryFileMode(entry));
}

// Why checkEntriesKept refuses `entry`, in words that follow "Entry 'NAME' "; nullptr
// when it is kept.
const char* unkeptEntryReason(const ArchiveEntry& entry) {
  // The name is judged before the link, so a link with a refused name gets the name's reason: one
  // entry yields one reason at most.
  switch (entryNameRefusal(entry.name)) {
    case EntryNameRefusal::LEAVES_EXTRACTION_DIR:
      return "has an unsafe name, which leads outside the extraction directory; the stub would skip it and run the "
             "program without it";
    case EntryNameRefusal::HOLDS_BACKSLASH:
      return "has a backslash in its name, which archivers on other systems write between directories; the stub "
             "would skip it and run the program without it (rebuild the archive with '/' between directories)";
    case EntryNameRefusal::NONE:
      break;
  }
  if (isLinkEntry(entry)) {
    return "is a symbolic link; the stub makes no links and would write a file holding the link's target instead "
           "(make the archive with zip without -y, or build the package with --dir, which stores a link as the "
           "file it points to)";
  }
  return nullptr;
}

// `whose` begins the message: "The template's", "The extra-tool command's".
int warnAboutProgram(const char* whose, const std::string& command, const std::vector<ArchiveEntry>& entries) {
  // Returns the number of warnings written, 0 or 1, for warnAboutPackage to add up.
  std::string program = programWord(command);
  if (program.empty()) {
    return 0;
  }
  const ArchiveEntry* entry = findFileEntry(entries, program);
  if (entry == nullptr) {
    printWarning(
        "%s program '%s' is not a file in the archive; the stub runs it from the unpacked archive, never "
        "from PATH\n",
        whose, visibleText(program).c_str());
    return 1;
  }
  // One execute bit, whether owner's, group's or other's, is enough: 0644 & 0111 is 0 and warns,
  // 0744 & 0111 is 0100 and passes.
  if ((modeAfterExtraction(*entry) & 0111) == 0) {
    printWarning("%s program '%s' is not executable in the archive\n", whose, visibleText(program).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

bool checkCommandText(const char* what, const std::string& text, bool mayBeEmpty) {
  if (!mayBeEmpty && text.empty()) {
    printError("%s: the command template is empty\n", what);
    return false;
  }
  // A text of exactly COMMAND_FIELD_SIZE bytes still fits.
  if (text.size() > COMMAND_FIELD_SIZE) {
    printError("%s: the command is %zu bytes long; the trailer holds at most %zu\n", what, text.size(),
               COMMAND_FIELD_SIZE);
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    printError("%s: the command holds a NUL byte\n", what);
    return false;
  }
  return true;
}

bool checkLabelText(const std::string& label) {
  if (label.empty()) {
    printError("--label: the label is empty; give the product's name and version, such as --label 'Acme 2.4.1'\n");
    return false;
  }
  if (label.size() > MAX_LABEL_SIZE) {
    printError("--label: the label is %zu bytes long; a label holds at most %zu\n", label.size(), MAX_LABEL_SIZE);
    return false;
  }
  // Which bytes are refused is left to visibleText: the label passes just when its shown form
  // equals it. The message prints the escaped form, so the control character itself never reaches
  // the terminal.
  const std::string shown = visibleText(label);
  if (shown != label) {
    printError("--label: the label must be one line of printable text; it holds a control character: '%s'\n",
               shown.c_str());
    return false;
  }
  return true;
}

bool checkCaBundle(const std::string& commandTemplate, const std::vector<ArchiveEntry>& entries, bool archiveGiven) {
  // The lookup takes the whole name, so "./ca-bundle.crt" counts as top-level and
  // "certs/ca-bundle.crt" does not.
  if (commandTemplate.find(CA_BUNDLE_PLACEHOLDER) == std::string::npos ||
      findFileEntry(entries, CA_BUNDLE_FILE_NAME) != nullptr) {
    return true;
  }
  if (archiveGiven) {
    printError(
        "The template uses %s but the archive has no top-level %s (rebuild the archive with %s at its top "
        "level)\n",
        CA_BUNDLE_PLACEHOLDER, CA_BUNDLE_FILE_NAME, CA_BUNDLE_FILE_NAME);
  } else {
    printError("The template uses %s but the archive has no top-level %s (add one with --ca-bundle FILE)\n",
               CA_BUNDLE_PLACEHOLDER, CA_BUNDLE_FILE_NAME);
  }
  return false;
}

bool checkEntriesUnpackable(const std::vector<ArchiveEntry>& entries) {
  std::size_t refused = 0;
  for (const ArchiveEntry& entry : entries) {
    // Encryption is tested first and decides alone: an encrypted entry is reported as such
    // whatever its method, and draws no advice about methods.
    bool encrypted = (entry.flags & ENCRYPTED_FLAG) != 0;
    if (!encrypted && isUnpackableMethod(entry.method)) {
      continue;
    }
    // Counts before it compares, so entries past the limit still count: with 12 refused, 10 are
    // named and the closing line says 2 more.
    if (++refused > MAX_NAMED_ENTRIES) {
      continue;
    }
    if (encrypted) {
      printError("Entry '%s' is encrypted%s; the stub has no password to give and unpacks no encrypted entry\n",
                 visibleText(entry.name).c_str(), entry.method == METHOD_AES ? " with AES" : "");
    } else {
      printError(
          "Entry '%s' is compressed with %s (method %u); the stub unpacks stored, deflated and Zstandard entries "
          "only\n",
          visibleText(entry.name).c_str(), compressionMethodName(entry.method).c_str(), entry.method);
    }
  }
  if (refused > MAX_NAMED_ENTRIES) {
    printError("... and %zu more entries the stub cannot unpack\n", refused - MAX_NAMED_ENTRIES);
  }
  // What to do about it, once for the whole archive, after the entries named.
  bool anyEncrypted = false;
  bool anyMethod = false;
  // Goes through the whole list again, so a kind that occurs only among the entries counted but
  // not named still gets its advice. Both lines appear when both kinds are present.
  for (const ArchiveEntry& entry : entries) {
    const bool encrypted = (entry.flags & ENCRYPTED_FLAG) != 0;
    anyEncrypted = anyEncrypted || encrypted;
    anyMethod = anyMethod || (!encrypted && !isUnpackableMethod(entry.method));
  }
  if (anyMethod) {
    // Fixed wording.
    printError(
        "The archive holds entries of methods the stub cannot unpack: rebuild the archive with deflate "
        "(zip -r, 7z -mm=Deflate) or pass the directory with --dir (and --method zstd for Zstandard)\n");
  }
  if (anyEncrypted) {
    printError("The archive holds encrypted entries: rebuild it without a password\n");  // fixed wording
  }
  return refused == 0;
}

bool checkEntriesKept(const std::vector<ArchiveEntry>& entries) {
  std::size_t refused = 0;
  for (const ArchiveEntry& entry : entries) {
    const char* reason = unkeptEntryReason(entry);
    // The count rises only for an entry with a reason, since && stops at nullptr. Bad names and
    // links share the one limit.
    if (reason != nullptr && ++refused <= MAX_NAMED_ENTRIES) {
      printError("Entry '%s' %s\n", visibleText(entry.name).c_str(), reason);
    }
  }
  if (refused > MAX_NAMED_ENTRIES) {
    printError("... and %zu more entries the stub would skip or write as files\n", refused - MAX_NAMED_ENTRIES);
  }
  return refused == 0;
}

bool checkProgramMode(const std::string& commandTemplate, const std::vector<ArchiveEntry>& entries) {
  const ArchiveEntry* program = findFileEntry(entries, programWord(commandTemplate));
  // Refuses only a program that was found, records no mode and would get no execute bit. A missing
  // program, or one recorded without an execute bit, passes here and is left to warnAboutPackage.
  if (program == nullptr || entryRecordsUnixMode(*program) || (modeAfterExtraction(*program) & 0111) != 0) {
    return true;
  }
  printError(
      "The template's program '%s' records no Unix mode in the archive (it was made on another system): the "
      "stub would extract it with mode %04o less the umask and it could not run; rebuild the archive where Unix "
      "modes are recorded, or build the package with --dir\n",
      visibleText(program->name).c_str(), modeAfterExtraction(*program));
  return false;
}

int warnAboutPackage(const std::string& commandTemplate, bool extraToolGiven, const std::string& extraToolCommand,
                     const std::vector<ArchiveEntry>& entries) {
  int warnings = warnAboutProgram("The template's", commandTemplate, entries);
  if (extraToolGiven) {
    warnings += warnAboutProgram("The extra-tool command's", extraToolCommand, entries);
  }
  // Counts every file without a mode, while `warnings` counts lines printed: 12 such files add 11
  // warnings, ten by name and one for the remaining 2.
  std::size_t withoutMode = 0;
  for (const ArchiveEntry& entry : entries) {
    if (isDirectoryEntry(entry)) {
      continue;  // the stub makes directories with a mode of its own
    } else if (!entryRecordsUnixMode(entry)) {
      if (++withoutMode <= MAX_NAMED_ENTRIES) {
        printWarning(
            "Entry '%s' records no Unix mode (the archive was made on another system); the stub will "
            "extract it with mode %04o less the umask\n",
            visibleText(entry.name).c_str(), modeAfterExtraction(entry));
        ++warnings;
      }
    } else if (modeAfterExtraction(entry) == 0) {
      // Reached only for a recorded mode, so an entry gets this warning or the one about a missing
      // mode, never both.
      printWarning("Entry '%s' has mode 0; it will be extracted unreadable\n", visibleText(entry.name).c_str());
      ++warnings;
    }
  }
  if (withoutMode > MAX_NAMED_ENTRIES) {
    printWarning("... and %zu more entries without a Unix mode\n", withoutMode - MAX_NAMED_ENTRIES);
    ++warnings;
  }
  warnings += warnAboutPlaceholders("--cmd", commandTemplate, true);
  if (extraToolGiven) {
    warnings += warnAboutPlaceholders("--extra-tool", extraToolCommand, false);
  }
  return warnings;
}
