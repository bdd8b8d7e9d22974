#pragma once

#include <string>

#include "extract/compression_method.h"

// The options of `kuv_fwsfx_gen create`.
struct CreateOptions {
  std::string stubPath;         // empty: the installed stub beside the generator
  std::string zipPath;          // --zip
  std::string payloadDir;       // --dir
  std::string caBundle;         // --ca-bundle, only with --dir
  unsigned threads = 0;         // --threads, only with --dir; 0: one per CPU
  CompressionChoice compression;  // --method, only with --dir
  std::string commandTemplate;  // --cmd
  bool extraToolGiven = false;
  std::string extraToolCommand;  // --extra-tool
  bool signGiven = false;
  std::string signingKeyPath;    // --sign: the secret key file
  bool labelGiven = false;
  std::string label;             // --label: the archive's comment
  std::string outputPath;        // -o
  bool quiet = false;            // -q: errors only
  bool verbose = false;          // -v: one line per entry
  bool strict = false;  // --strict: every warning refuses the package
  bool helpRequested = false;
};

// Parses argv[first..argc-1] of the create subcommand.
//  0: `options` complete (or help asked for).
// -1: a usage error (an unknown, repeated or missing option, an operand); one message
//     written, and the caller owes the short usage.
int parseCreateOptions(int argc, char** argv, int first, CreateOptions& options);
