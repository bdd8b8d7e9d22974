// Placeholder until template expansion is built.
#include "command/command_templates.h"

std::string expandCommandTemplates(const std::string& commandTemplate, const std::string&, const LaunchOptions&,
                                   const std::string&) {
  return commandTemplate;
}

std::string runForm(const std::string& extractionDir, const std::string& commandText) {
  return extractionDir + "/" + commandText;
}
