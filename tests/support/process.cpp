/*
 * Runs programs for the tests by fork and execv, and looks through /proc for what they leave
 * running. runProcess feeds and drains the child through pipes and returns when it has ended;
 * startProcess sends its output to files instead, and its caller passes the returned handle to
 * waitForPath while it runs and to waitProcess to reap it. Both children go through execChild. It
 * restores SIGPIPE to its default because runProcess leaves the signal ignored in the test, and an
 * ignored signal stays ignored across execv.
 */
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "support/files.h"

namespace {

// Does one read for each readiness that poll reports. An interrupted read leaves `open` true, so
// the caller's loop polls the pipe again; end of file or another error clears it, which is what
// lets that loop end.
void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[65536];
  ssize_t count = read(fd, buffer, sizeof buffer);
  if (count > 0) {
    into.append(buffer, static_cast<size_t>(count));
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// In the forked child, its standard streams in place: the options, then the program.
[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options) {
  // The pointers in `argv` lead into these strings, so the list must be complete before the first
  // address is taken: a later push_back could move the texts.
  std::vector<std::string> argvTexts;
  argvTexts.push_back(options.argv0.empty() ? program : options.argv0);
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argvTexts) {
    argv.push_back(&text[0]);
  }
  argv.push_back(nullptr);
  if (options.ownProcessGroup) {
    (void)setpgid(0, 0);  // a test that signals the group sees the failure
  }
  // Dispositions of valid signals: these cannot fail.
  (void)signal(SIGPIPE, SIG_DFL);
  (void)signal(SIGINT, SIG_DFL);
  (void)signal(SIGQUIT, SIG_DFL);
  // Status 125 means that the child could not be set up, 126 that execv failed. _exit is used
  // since exit would run the test's own exit handlers and flush its copied stdio buffers a second
  // time.
  if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) {
    _exit(125);
  }
  // Names are removed before the assignments are made, so a name in both lists ends up set.
  for (const std::string& name : options.unsetNames) {
    unsetenv(name.c_str());
  }
  for (const std::string& assignment : options.environment) {
    // Only the first '=' separates, so "A=b=c" sets A to "b=c".
    std::string::size_type equals = assignment.find('=');
    setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
  }
  if (options.pidBound != nullptr && enterPidBound(*options.pidBound) != 0) {
    _exit(125);
  }
  // execv returns only when it fails.
  execv(program.c_str(), argv.data());
  _exit(126);
}

// Fills in one of the two fields and leaves the other at its default: an exit with 3 gives
// exitCode 3 and termSignal 0, a death by SIGKILL gives -1 and 9.
void collectStatus(pid_t child, ProcessResult& result) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  ProcessResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the program from inheriting the pipes' original descriptors. With the
  // write end of its own input still open, it would never see that input end. The copies dup2
  // makes on 0, 1 and 2 do not carry the flag and stay open.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  pid_t child = fork();
  if (child == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execChild(program, arguments, options);
  }
  // The parent must give up the child's ends: while it held a write end of an output pipe itself,
  // reading that pipe would never reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (child < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "fork failed";
    return result;
  }
  // The child may never read its input; a closed pipe must not kill the test.
  (void)signal(SIGPIPE, SIG_IGN);
  size_t inputWritten = 0;
  // With nothing to send, the pipe is closed at once, so a child that reads its input sees the end
  // of it. The -1 keeps the descriptor out of the poll set and from being closed twice.
  if (options.input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  bool outOpen = true, errOpen = true;
  // Both outputs are drained as they fill, so a child that writes much to one while the other is
  // silent is not held up. The loop lasts until both are closed, which a descendant that inherited
  // them can delay beyond the child's own end.
  while (outOpen || errOpen) {
    struct pollfd fds[3];
    int count = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outOpen) { fds[count] = {outPipe[0], POLLIN, 0}; outIndex = count++; }
    if (errOpen) { fds[count] = {errPipe[0], POLLIN, 0}; errIndex = count++; }
    if (inPipe[1] >= 0) { fds[count] = {inPipe[1], POLLOUT, 0}; inIndex = count++; }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, not POLLIN alone: a closed pipe may report only POLLHUP, and it takes the
    // read returning 0 to clear the flag.
    if (outIndex >= 0 && fds[outIndex].revents) readAvailable(outPipe[0], result.out, outOpen);
    if (errIndex >= 0 && fds[errIndex].revents) readAvailable(errPipe[0], result.err, errOpen);
    if (inIndex >= 0 && fds[inIndex].revents) {
      ssize_t written = write(inPipe[1], options.input.data() + inputWritten, options.input.size() - inputWritten);
      if (written > 0) inputWritten += static_cast<size_t>(written);
      // A failed write, such as EPIPE from a child that closed its input, just ends the feeding;
      // the outputs are still collected.
      if (written < 0 || inputWritten == options.input.size()) {
        close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  // Waiting comes after draining, since a child blocked on a full pipe would never end.
  collectStatus(child, result);
  return result;
}

RunningProcess startProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& outPath, const std::string& errPath, const ProcessOptions& options) {
  RunningProcess running{-1, outPath, errPath};
  running.pid = fork();
  if (running.pid == 0) {
    // The child creates the files, so they may not exist yet when startProcess returns. If one
    // cannot be opened, the child exits with 125.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execChild(program, arguments, options);
  }
  EXPECT_GT(running.pid, 0) << "fork failed";
  return running;
}

ProcessResult waitProcess(const RunningProcess& running) {
  ProcessResult result;
  // A pid of -1 would make waitpid reap whichever child ends first, so a failed start yields the
  // default result instead.
  if (running.pid <= 0) return result;
  collectStatus(running.pid, result);
  result.out = readFile(running.outPath);
  result.err = readFile(running.errPath);
  return result;
}

bool waitForPath(const std::string& path, double seconds, const RunningProcess& running) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pathExists(path)) {
    siginfo_t info = {};
    // WNOWAIT leaves an ended child to be reaped, so waitProcess can still fetch its status. With
    // WNOHANG the call also returns 0 when nothing has ended; si_pid, zeroed beforehand, tells the
    // two apart.
    if (waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      // The process may have made the path between the check above and its end, so the path is
      // looked for once more.
      return pathExists(path);
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {

// A relative path in the environment is taken from the source tree, since ctest runs each
// test in a build directory of its own.
std::string binaryFromEnvironment(const char* name, const char* built) {
  // An empty variable counts as unset. The built path is returned as it stands; a given "b/stub"
  // gets the source directory in front, while "/b/stub" is kept.
  const char* given = getenv(name);
  if (given == nullptr || *given == '\0') {
    return built;
  }
  if (given[0] == '/') {
    return given;
  }
  return std::string(SFX_SOURCE_DIR) + "/" + given;
}

}  // namespace

std::string stubUnderTest() {
  return binaryFromEnvironment("SFX_TEST_STUB", SFX_BUILT_STUB);
}

std::string trustedStubUnderTest() {
  return binaryFromEnvironment("SFX_TEST_TRUSTED_STUB", SFX_BUILT_TRUSTED_STUB);
}

std::string twoKeyStubUnderTest() {
  return binaryFromEnvironment("SFX_TEST_TWO_KEY_STUB", SFX_BUILT_TWO_KEY_STUB);
}

std::string templateStubUnderTest() {
  return binaryFromEnvironment("SFX_TEST_TEMPLATE_STUB", SFX_BUILT_TEMPLATE_STUB);
}

std::string testKeyDir() {
  return binaryFromEnvironment("SFX_TEST_KEY_DIR", SFX_BUILT_TEST_KEY_DIR);
}

std::string generatorUnderTest() {
  return binaryFromEnvironment("SFX_TEST_GENERATOR", SFX_BUILT_GENERATOR);
}

std::vector<pid_t> processesInvolving(const std::string& dir) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return found;
  }
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    // Only the all-digit names in /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (pid == getpid()) {
      continue;
    }
    char cwd[4096];
    // readlink adds no terminating NUL, hence the explicit length. It fails for a process that has
    // gone or may not be inspected, which then counts as not inside.
    const ssize_t length = readlink(("/proc/" + name + "/cwd").c_str(), cwd, sizeof cwd);
    // A removed directory reads as "DIR (deleted)".
    const bool inside = length > 0 && std::string(cwd, static_cast<std::size_t>(length)).rfind(dir, 0) == 0;
    // Read by hand: a process that ends during the read fails it with ESRCH.
    std::string words;
    const int cmdline = open(("/proc/" + name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (cmdline >= 0) {
      char buffer[4096];
      for (ssize_t count; (count = read(cmdline, buffer, sizeof buffer)) > 0;) {
        // The words are separated by NUL bytes, which std::string keeps, so the search below
        // covers all the arguments.
        words.append(buffer, static_cast<std::size_t>(count));
      }
      close(cmdline);
    }
    if (inside || words.find(dir) != std::string::npos) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

bool processExists(pid_t pid) {
  // Signal 0 delivers nothing and only checks the target; EPERM means that it exists but may not
  // be signalled.
  return kill(pid, 0) == 0 || errno == EPERM;
}

char processState(pid_t pid) {
  std::string stat;
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  close(fd);
  if (count <= 0) return 0;
  stat.assign(buffer, static_cast<std::size_t>(count));
  // "pid (name) state ...", the name holding anything, ")" included.
  const std::string::size_type nameEnd = stat.rfind(')');
  // The state stands two characters after the last ')': in "12 (a) b) S 1" that is index 8, and
  // index 10 holds 'S'.
  return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : 0;
}

// Walks the tree breadth first, `queue` growing while it is read, hence the index rather than an
// iterator. The root is not counted: with two children, one of which has an ended child, the
// result is 3 processes and 1 zombie.
ProcessTreeCount countProcessTree(pid_t root) {
  ProcessTreeCount count;
  std::vector<pid_t> queue = {root};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const std::string tasks = "/proc/" + std::to_string(queue[next]) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) continue;
    // The kernel lists children under the thread that made them, so every thread of the process is
    // visited.
    while (const dirent* task = readdir(dir)) {
      if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
      // Read by hand: a process that ends during the read fails it with ESRCH.
      const int fd = open((tasks + "/" + task->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      std::string list;
      char buffer[65536];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) list.append(buffer, static_cast<std::size_t>(got));
      close(fd);
      std::istringstream words(list);
      for (long child; words >> child;) {
        queue.push_back(static_cast<pid_t>(child));
        ++count.processes;
        if (processState(static_cast<pid_t>(child)) == 'Z') ++count.zombies;
      }
    }
    closedir(dir);
  }
  return count;
}
