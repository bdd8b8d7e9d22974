#include "command/command_templates.h"

#include <vector>

#include "command/extra_tool_command_list.h"
#include "common/shell_word.h"
#include "common/text.h"

namespace {

const char ARGV_PLACEHOLDER[] = "%argv%";
const char CURRENT_DIR_PLACEHOLDER[] = "%current-dir%";
const char CA_BUNDLE_PLACEHOLDER[] = "%ca-bundle.crt%";
const char DEVICE_PLACEHOLDER[] = "%device%";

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

struct TextRange {
  std::string::size_type begin;
  std::string::size_type end;
};

// Where the expanded text stands so far: the parts inside the single quotes of a
// handed-on argument, and the parts that came from the start directory.
struct ExpansionState {
  std::vector<TextRange> singleQuoted;
  std::vector<TextRange> fromStartDir;
};

bool touches(const std::vector<TextRange>& ranges, std::string::size_type begin, std::string::size_type end) {
  for (const TextRange& range : ranges) {
    if (begin < range.end && range.begin < end) {
      return true;
    }
  }
  return false;
}

// The text written in place of `text` where it stands between single quotes: each quote
// closes, escapes and reopens, so the argument still reaches the program as one word.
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

void shiftAfter(std::vector<TextRange>& ranges, std::string::size_type position, std::string::size_type removed,
                std::string::size_type added) {
  for (TextRange& range : ranges) {
    if (range.begin > position) {
      range.begin = range.begin + added - removed;
      range.end = range.end + added - removed;
    } else if (range.end > position) {
      range.end = range.end + added - removed;  // the replacement went inside this range
    }
  }
}

// One pass: every occurrence of `placeholder`, searched from the start and then directly
// behind each inserted text, is replaced by `replacement`. Occurrences inside the start
// directory's text are left alone: a bundle path inserted there would close its double
// quotes and hand the program a directory that does not exist. Inside a quoted argument
// the replacement is written so that no quote of a path can end the argument's quotes.
// Returns where each replacement went.
std::vector<TextRange> expandPass(std::string& text, const std::string& placeholder, const std::string& replacement,
                                  ExpansionState& state) {
  const std::string quotedReplacement = forSingleQuotes(replacement);
  std::vector<TextRange> inserted;
  std::string::size_type position = text.find(placeholder);
  while (position != std::string::npos) {
    const std::string::size_type end = position + placeholder.size();
    if (touches(state.fromStartDir, position, end)) {
      position = text.find(placeholder, position + 1);
      continue;
    }
    // A placeholder holds no single quote, so it lies wholly inside or outside a quoted range.
    const std::string& written = touches(state.singleQuoted, position, end) ? quotedReplacement : replacement;
    text.replace(position, placeholder.size(), written);
    shiftAfter(state.singleQuoted, position, placeholder.size(), written.size());
    shiftAfter(state.fromStartDir, position, placeholder.size(), written.size());
    shiftAfter(inserted, position, placeholder.size(), written.size());
    inserted.push_back({position, position + written.size()});
    position = text.find(placeholder, position + written.size());
  }
  return inserted;
}

// The ranges inside single quotes of handed-on arguments, each a shell word as
// quoteShellWord writes it, joined by blanks.
std::vector<TextRange> singleQuotedRanges(const std::string& words) {
  std::vector<TextRange> ranges;
  bool quoted = false;
  std::string::size_type begin = 0;
  for (std::string::size_type i = 0; i < words.size(); ++i) {
    if (quoted) {
      if (words[i] == '\'') {
        ranges.push_back({begin, i});
        quoted = false;
      }
    } else if (words[i] == '\'') {
      quoted = true;
      begin = i + 1;
    } else if (words[i] == '\\') {
      ++i;
    }
  }
  if (quoted) {
    ranges.push_back({begin, words.size()});
  }
  return ranges;
}

}  // namespace

std::string expandCommandTemplates(const std::string& commandTemplate, const std::string& passThroughArgs,
                                   const LaunchOptions& options, const std::string& extractionDir) {
  std::string expanded = commandTemplate;
  ExpansionState state;
  // The arguments' own placeholder names for the start directory and the bundle are
  // expanded by the later passes, as the template's are.
  for (const TextRange& argumentsText : expandPass(expanded, ARGV_PLACEHOLDER, passThroughArgs, state)) {
    for (const TextRange& quoted : singleQuotedRanges(passThroughArgs)) {
      state.singleQuoted.push_back({argumentsText.begin + quoted.begin, argumentsText.begin + quoted.end});
    }
  }

  const std::string currentDir = "--current-dir \"" + escapeForDoubleQuotes(options.startDir) + "/" + " \" ";
  state.fromStartDir = expandPass(expanded, CURRENT_DIR_PLACEHOLDER, currentDir, state);

  const std::string caBundle = "\"" + escapeForDoubleQuotes(extractionDir) + "/" + "ca-bundle.crt\"";
  (void)expandPass(expanded, CA_BUNDLE_PLACEHOLDER, caBundle, state);  // nothing searches after this pass

  for (std::string& command : extraToolCommandList.commands) {
    std::string display = command;
    replaceEach(display, DEVICE_PLACEHOLDER, options.deviceOption);
    command = runForm(extractionDir, display);
    extraToolCommandList.displayCommands.push_back(display);
  }
  return expanded;
}

std::string runForm(const std::string& extractionDir, const std::string& commandText) {
  return quoteShellWord(extractionDir) + "/" + commandText;
}
