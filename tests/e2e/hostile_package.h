#pragma once

// The payload of the hostile-input and fault cases, which pack it with the tests' own
// package writer (support/test_package.h), any archive bytes at all, and run it in a
// private /tmp (support/private_tmp.h) or in the background (support/process.h).

#include <string>
#include <vector>

#include "support/files.h"
#include "support/private_tmp.h"
#include "support/process.h"
#include "support/reported_dir.h"
#include "support/test_package.h"
#include "support/zip_builder.h"

namespace hostile {

// The packaged program of most cases: says where it runs and what it finds there.
constexpr char REPORT_COMMAND[] = "report.sh %argv%";
inline std::vector<ZipEntrySpec> reportPayload(std::vector<ZipEntrySpec> more = {}) {
  std::vector<ZipEntrySpec> entries = {
      fileEntry("report.sh", "#!/bin/sh\necho \"pwd=$(pwd)\"\nfind . -print | LC_ALL=C sort\n", 0100755),
      fileEntry("ca-bundle.crt", "CERTIFICATE\n"),
  };
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// The directory the report script printed ("pwd=DIR"), or empty.
constexpr char REPORT_MARKER[] = "pwd=";
inline std::string reportedDir(const std::string& out) { return ::reportedDir(out, REPORT_MARKER); }

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace hostile
