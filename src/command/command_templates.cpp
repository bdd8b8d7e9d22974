#include "command/command_templates.h"

#include <vector>

#include "common/placeholders.h"
#include "common/shell_context.h"
#include "common/shell_word.h"

namespace {

// A path that goes between double quotes: the four characters the shell still reads
// there are escaped, every other byte is left as it is.
std::string escapeForDoubleQuotes(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

bool touches(const std::vector<TextRange>& ranges, std::string::size_type begin, std::string::size_type end) {
  for (const TextRange& range : ranges) {
    if (begin < range.end && range.begin < end) {
      return true;
    }
  }
  return false;
}

// The text written in place of `text` where it stands between single quotes: each quote
// closes, escapes and reopens, so the quoted word goes on around it.
std::string forSingleQuotes(const std::string& text) {
  std::string written;
  for (char c : text) {
    if (c == '\'') {
      written += "'\\''";
    } else {
      written += c;
    }
  }
  return written;
}

// A comment ends at the line end: a line end in the text would make the rest of it code.
std::string forComment(const std::string& text) {
  std::string written = text;
  for (char& c : written) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return written;
}

// What one placeholder is replaced by, written for each place it can stand. Inside the
// command's own quotes the shell hands on the replacement text itself, byte for byte.
struct Replacement {
  std::string unquoted;
  std::string singleQuoted;
  std::string doubleQuoted;
  std::string inComment;
};

Replacement replacementFor(const std::string& text) {
  return {text, forSingleQuotes(text), escapeForDoubleQuotes(text), forComment(text)};
}

// The text for a placeholder that stands in `context`, or nullptr where nothing is filled
// in: inside `...`, behind an escape, and behind what the scan does not follow.
const std::string* writtenFor(const Replacement& replacement, ShellContext context) {
  switch (context) {
    case ShellContext::UNQUOTED:
      return &replacement.unquoted;
    case ShellContext::SINGLE_QUOTED:
      return &replacement.singleQuoted;
    case ShellContext::DOUBLE_QUOTED:
      return &replacement.doubleQuoted;
    case ShellContext::COMMENT:
      return &replacement.inComment;
    case ShellContext::BACKQUOTED:
    case ShellContext::UNFOLLOWED:
    case ShellContext::ESCAPED:
      break;
  }
  return nullptr;
}

// Moves the ranges over a replacement of `removed` bytes at `position` by `added` ones: a
// range behind it moves, one that holds it (a placeholder named inside an argument) grows
// or shrinks.
void shiftAfter(std::vector<TextRange>& ranges, std::string::size_type position, std::string::size_type removed,
                std::string::size_type added) {
  for (TextRange& range : ranges) {
    if (range.begin > position) {
      range.begin = range.begin + added - removed;
    }
    if (range.end > position) {
      range.end = range.end + added - removed;
    }
  }
}

// True when one of `names` begins at `at` with a "#" directly behind it. Filled in, a
// placeholder's text can end in a blank (%current-dir%'s does, an empty %argv% leaves what
// stood before it), so that the "#" begins a comment for a later pass, while an earlier
// one wrote what follows it for a plain word. Every pass stops at such a "#", so none
// fills in anything behind it.
bool standsBeforeHash(const std::string& text, std::string::size_type at, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (text.compare(at, name.size(), name) == 0 && at + name.size() < text.size() && text[at + name.size()] == '#') {
      return true;
    }
  }
  return false;
}

// One pass: the text is scanned from its start as the shell will read it, and every
// occurrence of `placeholder` that begins a unit is replaced by the form of `replacement`
// for where it stands. The scan then goes on over the inserted text, so the rest is read
// in the context it really has, but no placeholder is looked for inside that text, nor in
// the `untouched` ranges (the start directory's text: a bundle path inserted there would
// close its double quotes and hand the program a directory that does not exist).
// `inserted` holds where the earlier passes' replacements stand, which the scan's "alias"
// stop leaves out; this pass keeps it in step and adds its own.
// The pass stops at a "#" directly behind any of `allPlaceholders` (the command's, this
// one among them) that stands unquoted. That "#" is always the template's own: no
// replacement holds an unquoted one. Returns where this pass's replacements went.
std::vector<TextRange> expandPass(std::string& text, const std::string& placeholder, const Replacement& replacement,
                                  std::vector<TextRange> untouched, std::vector<TextRange>& inserted,
                                  const std::vector<std::string>& allPlaceholders) {
  std::vector<TextRange> replaced;
  ShellScan scan;
  std::string::size_type searchFrom = 0;
  std::string::size_type at = 0;
  while (at < text.size()) {
    const bool hashBehind = scan.context == ShellContext::UNQUOTED && standsBeforeHash(text, at, allPlaceholders);
    const std::string* written = at >= searchFrom ? writtenFor(replacement, scan.context) : nullptr;
    if (written != nullptr && text.compare(at, placeholder.size(), placeholder) == 0 &&
        !touches(untouched, at, at + placeholder.size())) {
      text.replace(at, placeholder.size(), *written);
      shiftAfter(untouched, at, placeholder.size(), written->size());
      shiftAfter(inserted, at, placeholder.size(), written->size());
      inserted.push_back({at, at + written->size()});
      replaced.push_back({at, at + written->size()});
      searchFrom = at + written->size();
      if (written->empty() && !hashBehind) {
        continue;
      }
    }
    if (hashBehind) {
      break;
    }
    at = scanShellUnit(scan, text, at, inserted);
  }
  return replaced;
}

}  // namespace

std::string expandMainCommand(const std::string& commandTemplate, const std::string& passThroughArgs,
                              const std::string& startDir, const std::string& extractionDir) {
  const std::vector<std::string> mainPlaceholders = {ARGV_PLACEHOLDER, CURRENT_DIR_PLACEHOLDER, CA_BUNDLE_PLACEHOLDER};
  std::string expanded = commandTemplate;
  std::vector<TextRange> inserted;
  // The arguments' own placeholder names for the start directory and the bundle are
  // expanded by the later passes, as the template's are.
  (void)expandPass(expanded, ARGV_PLACEHOLDER, replacementFor(passThroughArgs), {}, inserted,
                   mainPlaceholders);  // later passes search it all

  const std::string currentDir = "--current-dir \"" + escapeForDoubleQuotes(startDir) + "/" + " \" ";
  const std::vector<TextRange> fromStartDir =
      expandPass(expanded, CURRENT_DIR_PLACEHOLDER, replacementFor(currentDir), {}, inserted, mainPlaceholders);

  const std::string caBundle = "\"" + escapeForDoubleQuotes(extractionDir) + "/" + CA_BUNDLE_FILE_NAME + "\"";
  (void)expandPass(expanded, CA_BUNDLE_PLACEHOLDER, replacementFor(caBundle), fromStartDir, inserted,
                   mainPlaceholders);  // the last pass
  return expanded;
}

ExtraToolCommandList expandExtraToolCommands(const std::vector<std::string>& storedCommands,
                                             const std::string& deviceOption, const std::string& extractionDir) {
  ExtraToolCommandList expanded;
  const Replacement device = replacementFor(deviceOption);
  for (const std::string& stored : storedCommands) {
    std::string display = stored;
    std::vector<TextRange> inserted;
    (void)expandPass(display, DEVICE_PLACEHOLDER, device, {}, inserted, {DEVICE_PLACEHOLDER});  // the only pass
    expanded.commands.push_back(runForm(extractionDir, display));
    expanded.displayCommands.push_back(display);
  }
  return expanded;
}

std::string runForm(const std::string& extractionDir, const std::string& commandText) {
  return quoteShellWord(extractionDir) + "/" + commandText;
}
