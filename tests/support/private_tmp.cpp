/*
 * Runs a package in a mount namespace whose /tmp is a fresh tmpfs and reports what was left there.
 * One shell script, started through unshare, does the setup and the run, then prints two marked
 * listings after the program's output; the code here cuts them off and splits them into lines.
 */
#include "support/private_tmp.h"

#include <unistd.h>

#include <sstream>

namespace {

// Both markers must stay equal to what the script's printf lines write, or the listings are not
// found.
constexpr char LEFT_IN_TMP[] = "@@left in /tmp:\n";
constexpr char LEFT_IN_IN[] = "@@left in /tmp/in:\n";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string privateTmpUnavailable() {
  if (geteuid() != 0) return "needs root for a tmpfs in a private mount namespace";
  // Probed once per process; later calls reuse the answer.
  static const bool works = [] {
    ProcessResult probe = runProcess("/usr/bin/unshare", {"-m", "/bin/sh", "-c", "mount -t tmpfs tmpfs /mnt"});
    return probe.exitCode == 0;
  }();
  return works ? "" : "unshare -m with a tmpfs mount is not permitted here";
}

PrivateTmpResult runInPrivateTmp(const std::string& package, const std::vector<std::string>& arguments,
                                 const PrivateTmp& tmp) {
  // The package is opened on descriptor 3 before the mount, since a path under /tmp would be
  // hidden by the new tmpfs. After the shift, "$@" holds the program's arguments for the evaluated
  // commands. Statuses 240 to 244 tell which step stopped the script.
  static const char script[] =
      "pkg=$1 options=$2 prepare=$3 enter=$4 run=$5 name=$6; shift 6\n"
      "exec 3<\"$pkg\" || exit 240\n"
      "mount --make-rprivate / 2>/dev/null\n"
      "mount -t tmpfs -o \"$options\" tmpfs /tmp || exit 241\n"
      "mkdir /tmp/in && mount -t tmpfs -o size=512m,mode=0755 tmpfs /tmp/in || exit 242\n"
      "cat <&3 >\"/tmp/in/$name\" && chmod 0755 \"/tmp/in/$name\" || exit 243\n"
      "exec 3<&-\n"
      "cd /tmp && eval \"$prepare\"\n"
      "eval \"$enter\" || exit 244\n"
      "eval \"$run\"\n"
      "status=$?\n"
      "printf '@@left in /tmp:\\n'\n"
      "find /tmp -mindepth 1 -path /tmp/in -prune -o -print | LC_ALL=C sort\n"
      "printf '@@left in /tmp/in:\\n'\n"
      "find /tmp/in -mindepth 1 ! -path \"/tmp/in/$name\" -print | LC_ALL=C sort\n"
      "exit $status\n";
  // The "sh" after the script becomes $0, so that the package is $1.
  std::vector<std::string> args = {"-m", "/bin/sh", "-c", script, "sh", package, tmp.mountOptions, tmp.prepare,
                                   tmp.enter, tmp.run, tmp.packageName};
  args.insert(args.end(), arguments.begin(), arguments.end());
  PrivateTmpResult result;
  result.process = runProcess("/usr/bin/unshare", args);
  std::string& out = result.process.out;
  // The last occurrence is taken because the program may print the same text earlier.
  const std::string::size_type inTmp = out.rfind(LEFT_IN_TMP);
  const std::string::size_type inIn = out.rfind(LEFT_IN_IN);
  if (inTmp != std::string::npos && inIn != std::string::npos && inTmp < inIn) {
    // sizeof counts the terminating NUL, hence the minus 1.
    const std::string::size_type tmpFrom = inTmp + sizeof LEFT_IN_TMP - 1;
    result.leftInTmp = linesOf(out.substr(tmpFrom, inIn - tmpFrom));
    result.leftInIn = linesOf(out.substr(inIn + sizeof LEFT_IN_IN - 1));
    out.erase(inTmp);
  } else {
    // Without both markers, each list gets this line, so a failed run is not mistaken for one that
    // left nothing.
    const std::string unfinished =
        "(the run in the private /tmp did not finish: status " + std::to_string(result.process.exitCode) + ")";
    result.leftInTmp.push_back(unfinished);
    result.leftInIn.push_back(unfinished);
  }
  return result;
}
