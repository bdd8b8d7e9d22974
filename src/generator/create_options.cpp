/*
 * Turns the arguments of create into a filled CreateOptions, or one message and -1. A table ties
 * each option to the string or flag it sets, and parseOptions fills these. Checks on how the
 * options combine follow, and the first failure ends the parse, so later ones go unreported.
 * --threads and --method are held as text until checkPayloadOptions knows that --dir was given,
 * and only then converted into `options`.
 */
#include "generator/create_options.h"

#include <vector>

#include "common/messages.h"
#include "common/placeholders.h"
#include "generator/option_parser.h"
#include "generator/packing_pipeline.h"

namespace {

// The number of compressing threads, 1 to MAX_PACKING_THREADS.
int parseThreads(const std::string& text, unsigned& threads) {
  // The three-character limit keeps the value at 999 or less, so the sum cannot overflow. Leading
  // zeros pass: "008" gives 8, while "0008" is refused for its length.
  unsigned long value = 0;
  bool digits = !text.empty() && text.size() <= 3;
  for (std::size_t i = 0; digits && i < text.size(); ++i) {
    digits = text[i] >= '0' && text[i] <= '9';
    // A non-digit adds a meaningless amount here, but `digits` is false by then, which ends the
    // loop and refuses the text below.
    value = value * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  if (!digits || value < 1 || value > MAX_PACKING_THREADS) {
    printError("create: --threads takes a number from 1 to %u, not '%s'\n", MAX_PACKING_THREADS, text.c_str());
    return -1;
  }
  threads = static_cast<unsigned>(value);
  return 0;
}

// What the payload options say together: one source, and the options of --dir only
// without --zip. `threadsText` and `methodText` are read when given.
//  0: fine, `options.threads` and `options.compression` set. -1: one message written.
int checkPayloadOptions(bool threadsGiven, const std::string& threadsText, bool methodGiven,
                        const std::string& methodText, CreateOptions& options) {
  // The two sides are equal both when neither source is given and when both are, so one test
  // refuses either case.
  if (options.zipPath.empty() == options.payloadDir.empty()) {
    printError("create: give exactly one of --zip ARCHIVE.zip and --dir PAYLOAD\n");
    return -1;
  }
  if (!options.caBundle.empty() && options.payloadDir.empty()) {
    printError("create: --ca-bundle works with --dir only; put %s into the ZIP archive instead\n", CA_BUNDLE_FILE_NAME);
    return -1;
  }
  if (threadsGiven && options.payloadDir.empty()) {
    printError("create: --threads works with --dir only; an archive given with --zip is stored as it is\n");
    return -1;
  }
  // Without --threads the field keeps its default 0, one thread per CPU; a typed 0 is refused.
  if (threadsGiven && parseThreads(threadsText, options.threads) != 0) {
    return -1;
  }
  if (methodGiven && options.payloadDir.empty()) {
    printError("create: --method works with --dir only; an archive given with --zip is stored as it is\n");
    return -1;
  }
  if (methodGiven && parseCompressionChoice(methodText, options.compression) != 0) {
    return -1;
  }
  return 0;
}

}  // namespace

int parseCreateOptions(int argc, char** argv, int first, CreateOptions& options) {
  // These flags tell an option left out from one given an empty value: --threads "" still reaches
  // parseThreads and is refused there.
  bool templateGiven = false;
  bool threadsGiven = false;
  std::string threadsText;
  bool methodGiven = false;
  std::string methodText;
  const OptionRow rows[] = {
      {"stub", 0, &options.stubPath, nullptr},
      {"zip", 0, &options.zipPath, nullptr},
      {"dir", 0, &options.payloadDir, nullptr},
      {"ca-bundle", 0, &options.caBundle, nullptr},
      {"threads", 0, &threadsText, &threadsGiven},
      {"method", 0, &methodText, &methodGiven},
      {"cmd", 0, &options.commandTemplate, &templateGiven},
      {"extra-tool", 0, &options.extraToolCommand, &options.extraToolGiven},
      {"sign", 0, &options.signingKeyPath, &options.signGiven},
      {"label", 0, &options.label, &options.labelGiven},
      {"output", 'o', &options.outputPath, nullptr},
      {"quiet", 'q', nullptr, &options.quiet},
      {"verbose", 'v', nullptr, &options.verbose},
      {"strict", 0, nullptr, &options.strict},
      {"help", 'h', nullptr, &options.helpRequested},
  };
  std::vector<std::string> operands;
  if (parseOptions("create", argc, argv, first, rows, sizeof rows / sizeof rows[0], operands) != 0) {
    return -1;
  }
  // Help is answered before the required options are checked, so `create -h` alone succeeds; an
  // error found by parseOptions still comes first.
  if (options.helpRequested) {
    return 0;
  }
  if (!operands.empty()) {
    printError("create: unexpected argument '%s'; the package is named with -o\n", operands[0].c_str());
    return -1;
  }
  if (options.quiet && options.verbose) {
    printError("create: -q and -v exclude each other\n");
    return -1;
  }
  if (checkPayloadOptions(threadsGiven, threadsText, methodGiven, methodText, options) != 0) {
    return -1;
  }
  if (!templateGiven) {
    printError("create: --cmd TEMPLATE is required\n");
    return -1;
  }
  // An empty path alone could also mean that --sign was not given, which is allowed, so the flag
  // is tested too.
  if (options.signGiven && options.signingKeyPath.empty()) {
    printError("create: --sign needs the secret key file, NAME.key\n");
    return -1;
  }
  if (options.outputPath.empty()) {
    printError("create: -o PACKAGE is required\n");
    return -1;
  }
  return 0;
}
