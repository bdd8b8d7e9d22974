#include "generator/create_checks.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

#include "common/messages.h"
#include "generator/entry_mode_text.h"
#include "package/layout.h"

namespace {

constexpr char CA_BUNDLE_PLACEHOLDER[] = "%ca-bundle.crt%";
constexpr char CA_BUNDLE_NAME[] = "ca-bundle.crt";
constexpr char DEVICE_PLACEHOLDER[] = "%device%";
const char* const MAIN_ONLY_PLACEHOLDERS[] = {"%argv%", "%current-dir%", "%ca-bundle.crt%"};

const ArchiveEntry* findFileEntry(const std::vector<ArchiveEntry>& entries, const std::string& name) {
  const ArchiveEntry* found = nullptr;
  for (const ArchiveEntry& entry : entries) {
    if (entry.name == name && !isDirectoryEntryName(entry.name)) {
      found = &entry;  // the last of equal names is the one left on disk
    }
  }
  return found;
}

// The program the shell would start: the template's text up to its first blank, with
// leading "./" taken off, since the run form puts the extraction directory before it.
// Empty when the word holds something the shell would rewrite (quotes, expansions).
std::string programWord(const std::string& commandTemplate) {
  std::string word = commandTemplate.substr(0, commandTemplate.find_first_of(" \t\n"));
  if (word.find_first_of("'\"\\$`*?[~{%") != std::string::npos) {
    return std::string();
  }
  while (word.compare(0, 2, "./") == 0) {
    word.erase(0, 2);
  }
  return word;
}

}  // namespace

void printWarning(const char* format, ...) {
  (void)std::fflush(stdout);  // keep the order of the two streams on a terminal
  (void)std::fputs("-W- ", stderr);
  va_list arguments;
  va_start(arguments, format);
  (void)std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

bool checkCommandText(const char* what, const std::string& text, bool mayBeEmpty) {
  if (!mayBeEmpty && text.empty()) {
    printError("%s: the command template is empty\n", what);
    return false;
  }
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

bool checkCaBundle(const std::string& commandTemplate, const std::vector<ArchiveEntry>& entries) {
  if (commandTemplate.find(CA_BUNDLE_PLACEHOLDER) == std::string::npos ||
      findFileEntry(entries, CA_BUNDLE_NAME) != nullptr) {
    return true;
  }
  printError("The template uses %s but the archive has no top-level %s (add one with --ca-bundle FILE)\n",
             CA_BUNDLE_PLACEHOLDER, CA_BUNDLE_NAME);
  return false;
}

int warnAboutPackage(const std::string& commandTemplate, bool extraToolGiven, const std::string& extraToolCommand,
                     const std::vector<ArchiveEntry>& entries) {
  int warnings = 0;
  std::string program = programWord(commandTemplate);
  if (!program.empty()) {
    const ArchiveEntry* entry = findFileEntry(entries, program);
    if (entry == nullptr) {
      printWarning("The template's program '%s' is not a file in the archive\n", program.c_str());
      ++warnings;
    } else if ((entryModeWord(*entry) & 0111) == 0) {
      printWarning("The template's program '%s' is not executable in the archive\n", program.c_str());
      ++warnings;
    }
  }
  for (const ArchiveEntry& entry : entries) {
    if (isRefusedEntryName(entry.name)) {
      printWarning("Entry '%s' has an unsafe name; the stub will skip it\n", entry.name.c_str());
      ++warnings;
    } else if (!isDirectoryEntryName(entry.name) && (entryModeWord(entry) & 07777) == 0) {
      printWarning("Entry '%s' has mode 0; it will be extracted unreadable\n", entry.name.c_str());
      ++warnings;
    }
  }
  if (commandTemplate.find(DEVICE_PLACEHOLDER) != std::string::npos) {
    printWarning("The template uses %s, which only the extra-tool command expands; it stays as written\n",
                 DEVICE_PLACEHOLDER);
    ++warnings;
  }
  if (extraToolGiven) {
    for (const char* placeholder : MAIN_ONLY_PLACEHOLDERS) {
      if (extraToolCommand.find(placeholder) != std::string::npos) {
        printWarning("The extra-tool command uses %s, which only the main command expands; it stays as written\n",
                     placeholder);
        ++warnings;
      }
    }
  }
  return warnings;
}
