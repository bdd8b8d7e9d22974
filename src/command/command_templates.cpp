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

// Like replaceEach, and it also records where each replacement went.
void replaceEachRecording(std::string& text, const std::string& placeholder, const std::string& replacement,
                          std::vector<TextRange>& inserted) {
  std::string::size_type position = text.find(placeholder);
  while (position != std::string::npos) {
    // The search only moves forward, so every range recorded so far lies before this one.
    text.replace(position, placeholder.size(), replacement);
    inserted.push_back({position, position + replacement.size()});
    position = text.find(placeholder, position + replacement.size());
  }
}

// Replaces every occurrence that does not touch one of the `kept` ranges. The start
// directory arrives inside double quotes: a bundle path inserted into it would close
// those quotes and leave the extraction directory open to word splitting, and the
// program would be handed a directory that does not exist.
void replaceEachOutside(std::string& text, const std::string& placeholder, const std::string& replacement,
                        const std::vector<TextRange>& kept) {
  std::vector<TextRange> ranges = kept;
  std::string::size_type position = text.find(placeholder);
  while (position != std::string::npos) {
    const std::string::size_type end = position + placeholder.size();
    bool touchesKept = false;
    for (const TextRange& range : ranges) {
      if (position < range.end && range.begin < end) {
        touchesKept = true;
        break;
      }
    }
    if (touchesKept) {
      position = text.find(placeholder, position + 1);
      continue;
    }
    text.replace(position, placeholder.size(), replacement);
    for (TextRange& range : ranges) {
      if (range.begin > position) {
        range.begin = range.begin + replacement.size() - placeholder.size();
        range.end = range.end + replacement.size() - placeholder.size();
      }
    }
    position = text.find(placeholder, position + replacement.size());
  }
}

}  // namespace

std::string expandCommandTemplates(const std::string& commandTemplate, const std::string& passThroughArgs,
                                   const LaunchOptions& options, const std::string& extractionDir) {
  std::string expanded = commandTemplate;
  // The arguments' own placeholder names for the start directory and the bundle are
  // expanded by the later passes, as the template's are.
  replaceEach(expanded, ARGV_PLACEHOLDER, passThroughArgs);

  const std::string currentDir = "--current-dir \"" + escapeForDoubleQuotes(options.startDir) + "/" + " \" ";
  std::vector<TextRange> startDirTexts;
  replaceEachRecording(expanded, CURRENT_DIR_PLACEHOLDER, currentDir, startDirTexts);

  const std::string caBundle = "\"" + escapeForDoubleQuotes(extractionDir) + "/" + "ca-bundle.crt\"";
  replaceEachOutside(expanded, CA_BUNDLE_PLACEHOLDER, caBundle, startDirTexts);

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
