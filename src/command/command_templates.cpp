#include "command/command_templates.h"

#include <vector>

#include "common/placeholders.h"
#include "common/shell_context.h"
#include "common/shell_word.h"

namespace {

bool touches(const std::vector<TextRange>& ranges, std::string::size_type begin, std::string::size_type end) {
  for (const TextRange& range : ranges) {
    if (begin < range.end && range.begin < end) {
      return true;
    }
  }
  return false;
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
  return {text, escapeForSingleQuotes(text), escapeForDoubleQuotes(text), forComment(text)};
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
// the `untouched` ranges (the insertions of the earlier passes that close theirs), which
// it keeps in step.
// `inserted` holds where the earlier passes' replacements stand, which the scan's "alias"
// stop leaves out; this pass keeps it in step and adds its own.
// The pass stops at a "#" directly behind any of `allPlaceholders` (the command's, this
// one among them) that stands unquoted. That "#" is always the template's own: no
// replacement holds an unquoted one. Returns where this pass's replacements went.
std::vector<TextRange> expandPass(std::string& text, const std::string& placeholder, const Replacement& replacement,
                                  std::vector<TextRange>& untouched, std::vector<TextRange>& inserted,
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

// Every pass of the placeholders of `command`, in the table's order, over `text`.
std::string expandCommand(const std::string& text, CommandKind command, const CommandValues& values) {
  std::vector<std::string> names;
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    if (placeholder.command == command) {
      names.push_back(placeholder.name);
    }
  }
  std::string expanded = text;
  std::vector<TextRange> inserted;
  std::vector<TextRange> closed;
  for (const Placeholder& placeholder : PLACEHOLDERS) {
    if (placeholder.command != command) {
      continue;
    }
    const std::vector<TextRange> replaced =
        expandPass(expanded, placeholder.name, replacementFor(placeholderText(placeholder.value, values)), closed,
                   inserted, names);
    if (placeholder.closesItsInsertion) {
      closed.insert(closed.end(), replaced.begin(), replaced.end());
    }
  }
  return expanded;
}

}  // namespace

std::string handedOnText(const HandedOnArguments& arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.words.size(); ++i) {
    if (i > 0 || arguments.behindLauncherOption) {
      text += ' ';
    }
    text += quoteShellWord(arguments.words[i]);
  }
  return text;
}

std::string deviceOptionText(const CommandValues& values) {
  return values.deviceGiven ? "-d " + quoteShellWord(values.device) : std::string();
}

std::string placeholderText(PlaceholderValue value, const CommandValues& values) {
  switch (value) {
    case PlaceholderValue::HANDED_ON_ARGUMENTS:
      return handedOnText(values.arguments);
    case PlaceholderValue::START_DIR_OPTION:
      return "--current-dir \"" + escapeForDoubleQuotes(values.startDir) + "/" + " \" ";
    case PlaceholderValue::CA_BUNDLE_PATH:
      return "\"" + escapeForDoubleQuotes(values.extractionDir) + "/" + CA_BUNDLE_FILE_NAME + "\"";
    case PlaceholderValue::DEVICE_OPTION:
      return deviceOptionText(values);
  }
  return std::string();
}

std::string expandMainCommand(const std::string& commandTemplate, const CommandValues& values) {
  return expandCommand(commandTemplate, CommandKind::MAIN, values);
}

ExtraToolCommandList expandExtraToolCommands(const std::vector<std::string>& storedCommands,
                                             const CommandValues& values) {
  ExtraToolCommandList expanded;
  for (const std::string& stored : storedCommands) {
    const std::string display = expandCommand(stored, CommandKind::EXTRA_TOOL, values);
    expanded.commands.push_back(runForm(values.extractionDir, display));
    expanded.displayCommands.push_back(display);
  }
  return expanded;
}

std::string runForm(const std::string& extractionDir, const std::string& commandText) {
  return quoteShellWord(extractionDir) + "/" + commandText;
}
