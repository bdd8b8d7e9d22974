#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/pid_bound.h"

// A finished child process: its exit code, or the signal that ended it, and everything
// it wrote.
struct ProcessResult {
  int exitCode = -1;    // 0..255 when it exited, -1 otherwise
  int termSignal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string workingDir;                 // empty: the test's own
  std::vector<std::string> environment;   // "NAME=value" set on top of the test's own
  std::vector<std::string> unsetNames;    // removed from the environment
  std::string input;                      // written to standard input, then closed
  std::string argv0;                      // empty: argv[0] is the program path
  bool ownProcessGroup = false;           // the child leads a process group of its own
  // Run within this bound (see pid_bound.h), last of all before the program: a child
  // that cannot enter it exits with 125 instead of running the program unbounded.
  const PidBound* pidBound = nullptr;
};

// Runs `program` with `arguments` (argv[1..]) through fork and execv, no shell, and waits.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = ProcessOptions());

// A process started in the background, its standard output and error going to files and
// its standard input from /dev/null, so that a test can signal it while it runs.
struct RunningProcess {
  pid_t pid = -1;
  std::string outPath, errPath;
};

// Starts `program` as runProcess would (options.input is not used); pid -1 when fork fails.
RunningProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& outPath, const std::string& errPath,
                            const ProcessOptions& options = ProcessOptions());
// Waits for it to end: its status and the two files.
ProcessResult waitProcess(const RunningProcess& running);
// Polls until `path` exists: true; false after `seconds`, or as soon as `running` has
// ended without making it.
bool waitForPath(const std::string& path, double seconds, const RunningProcess& running);

// The stub and the generator under test: SFX_TEST_STUB / SFX_TEST_GENERATOR from the
// environment when set (the static 32-bit product), else this build tree's own.
std::string stubUnderTest();
std::string generatorUnderTest();
// The stubs built with test keys, from the same tree as the stub under test
// (SFX_TEST_TRUSTED_STUB, SFX_TEST_TWO_KEY_STUB and SFX_TEST_KEY_DIR when set): one
// trusting the key pair testKeyDir()/first, one trusting first and second. Empty when
// the tree builds none.
std::string trustedStubUnderTest();
std::string twoKeyStubUnderTest();
std::string testKeyDir();
// The template stub of the same tree (SFX_TEST_TEMPLATE_STUB when set), whose empty key
// table `kuv_fwsfx_gen trust` fills.
std::string templateStubUnderTest();

// The processes but the caller whose working directory lies below `dir` or whose command
// line mentions it: what a run that used `dir` may have left running.
std::vector<pid_t> processesInvolving(const std::string& dir);

// Whether `pid` names a process, a zombie included.
bool processExists(pid_t pid);

// The state letter /proc/PID/stat shows ('R', 'S', 'D', 'T', 'Z', ...), or 0 once the
// process has gone.
char processState(pid_t pid);

// The processes below `root` as the kernel's child lists show them, and how many of them
// have ended and wait to be reaped.
struct ProcessTreeCount {
  long processes = 0;
  long zombies = 0;
};
ProcessTreeCount countProcessTree(pid_t root);
