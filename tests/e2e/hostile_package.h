#pragma once

// Packages assembled byte by byte for the hostile-input and fault cases: the stub under
// test, any archive bytes at all (a careful generator would refuse most of them), and a
// trailer. Plus the two ways these cases run a package: in a private /tmp that the test
// can inspect afterwards, and in the background, so that a test can signal it.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "package/layout.h"
#include "support/files.h"
#include "support/process.h"
#include "support/zip_builder.h"

namespace hostile {

inline std::string trailerField(const std::string& text, std::size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  return field;
}

inline std::string patternField(const char* reversed) {
  char field[PATTERN_FIELD_SIZE];
  restorePattern(reversed, field);
  return std::string(field, sizeof field);
}

// The stub under test followed by `archive` and a trailer holding `command` and, when
// not empty, one extra-tool command.
inline std::string packageBytes(const std::string& archive, const std::string& command,
                                const std::string& extraTool = "") {
  unsigned char length[ARCHIVE_LENGTH_FIELD_SIZE];
  encodeArchiveLength(static_cast<std::uint32_t>(archive.size()), length);
  std::string bytes = readFile(stubUnderTest());
  bytes += archive;
  bytes += trailerField(command, COMMAND_FIELD_SIZE);
  bytes.append(reinterpret_cast<const char*>(length), sizeof length);
  if (!extraTool.empty()) {
    bytes += patternField(EXTRA_TOOL_PATTERN_REVERSED);
    bytes += trailerField(extraTool, COMMAND_FIELD_SIZE);
  }
  bytes += patternField(VERSION_PATTERN_REVERSED);
  bytes += trailerField(LAYOUT_VERSION, LAYOUT_VERSION_FIELD_SIZE);
  return bytes;
}

inline void writePackage(const std::string& path, const std::string& archive, const std::string& command,
                         const std::string& extraTool = "") {
  writeFile(path, packageBytes(archive, command, extraTool), 0755);
}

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
inline std::string reportedDir(const std::string& out) {
  std::string::size_type at = out.find("pwd=");
  if (at == std::string::npos) return "";
  return out.substr(at + 4, out.find('\n', at) - at - 4);
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A private /tmp: a tmpfs in a mount namespace of the run's own, so a test can fill it,
// mount it noexec, and list afterwards exactly what the run left there. The package runs
// from a second tmpfs at /tmp/in, which neither counts against /tmp nor is listed.
struct PrivateTmp {
  std::string mountOptions = "size=64m";  // tmpfs options of /tmp
  std::string prepare;                    // shell commands run in /tmp before the package
  std::string enter = "cd /tmp/in";       // makes the start directory
  std::string run = "/tmp/in/pkg \"$@\"";  // runs the package; its status is the result
};

struct PrivateTmpResult {
  ProcessResult process;
  std::vector<std::string> leftInTmp;  // paths below /tmp after the run, but /tmp/in
};

// Empty when private mounts work here; otherwise why not (for GTEST_SKIP).
inline std::string privateTmpUnavailable() {
  if (geteuid() != 0) return "needs root for a tmpfs in a private mount namespace";
  static const bool works = [] {
    ProcessResult probe = runProcess("/usr/bin/unshare", {"-m", "/bin/sh", "-c", "mount -t tmpfs tmpfs /mnt"});
    return probe.exitCode == 0;
  }();
  return works ? "" : "unshare -m with a tmpfs mount is not permitted here";
}

constexpr char LEFT_MARKER[] = "@@left in /tmp:\n";

inline PrivateTmpResult runInPrivateTmp(const std::string& package, const std::vector<std::string>& arguments,
                                        const PrivateTmp& tmp = PrivateTmp()) {
  static const char script[] =
      "pkg=$1 options=$2 prepare=$3 enter=$4 run=$5; shift 5\n"
      "exec 3<\"$pkg\" || exit 240\n"
      "mount --make-rprivate / 2>/dev/null\n"
      "mount -t tmpfs -o \"$options\" tmpfs /tmp || exit 241\n"
      "mkdir /tmp/in && mount -t tmpfs -o size=512m,mode=0755 tmpfs /tmp/in || exit 242\n"
      "cat <&3 >/tmp/in/pkg && chmod 0755 /tmp/in/pkg || exit 243\n"
      "exec 3<&-\n"
      "cd /tmp && eval \"$prepare\"\n"
      "eval \"$enter\" || exit 244\n"
      "eval \"$run\"\n"
      "status=$?\n"
      "printf '@@left in /tmp:\\n'\n"
      "find /tmp -mindepth 1 -path /tmp/in -prune -o -print | LC_ALL=C sort\n"
      "exit $status\n";
  std::vector<std::string> args = {"-m", "/bin/sh", "-c", script, "sh", package, tmp.mountOptions, tmp.prepare, tmp.enter, tmp.run};
  args.insert(args.end(), arguments.begin(), arguments.end());
  PrivateTmpResult result;
  result.process = runProcess("/usr/bin/unshare", args);
  std::string::size_type marker = result.process.out.rfind(LEFT_MARKER);
  if (marker != std::string::npos) {
    std::istringstream left(result.process.out.substr(marker + sizeof LEFT_MARKER - 1));
    for (std::string line; std::getline(left, line);) result.leftInTmp.push_back(line);
    result.process.out.erase(marker);
  } else {
    result.leftInTmp.push_back("(the run in the private /tmp did not finish: status " +
                               std::to_string(result.process.exitCode) + ")");
  }
  return result;
}

// A process in the background, its output going to files, so a test can signal it.
struct RunningProcess {
  pid_t pid = -1;
  std::string outPath, errPath;
};

inline RunningProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& outPath, const std::string& errPath) {
  RunningProcess running{-1, outPath, errPath};
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  running.pid = fork();
  if (running.pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    _exit(126);
  }
  return running;
}

inline ProcessResult waitProcess(const RunningProcess& running) {
  ProcessResult result;
  int status = 0;
  while (waitpid(running.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  result.out = readFile(running.outPath);
  result.err = readFile(running.errPath);
  return result;
}

// Polls until `path` exists; false after `seconds`, or as soon as `running` has ended.
inline bool waitForPath(const std::string& path, double seconds, const RunningProcess& running) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pathExists(path)) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      return pathExists(path);
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace hostile
