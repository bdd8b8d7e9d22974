#include "command/command_runner.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "command/command_templates.h"
#include "command/extra_tool_command_list.h"
#include "common/messages.h"
#include "common/shell_word.h"
#include "common/termination.h"
#include "support/child_run.h"
#include "support/files.h"
#include "support/private_mount.h"
#include "support/scratch_dir.h"

namespace {

// What a body run in a child process of the test returned, and what the child wrote.
struct ChildOutcome {
  int result = -1000;
  int pending = -1;
  int exitCode = -1;   // of the child itself: 0 when it survived to report
  int termSignal = 0;  // the signal that ended the child itself, if one did
  std::string out, err;
};

// The runner changes signal handling and the environment of its whole process, so each
// case runs in a process of its own, with standard output and error going to files.
class CommandRunner : public ScratchDirTest {
 protected:
  // The body's result and the signal still pending come back through a file, since the
  // exit status holds neither a negative result nor both.
  RunningChild start(const std::function<int()>& body, bool ownProcessGroup = false) {
    const std::string resultPath = path("child.result");
    return startInChild(
        [&body, resultPath] {
          const int result = body();
          FILE* report = std::fopen(resultPath.c_str(), "w");
          if (report == nullptr) {
            return 121;
          }
          const bool written = std::fprintf(report, "%d %d", result, pendingTerminationSignal()) > 0;
          if (std::fclose(report) != 0 || !written) {
            return 122;
          }
          return 0;
        },
        ownProcessGroup);
  }

  ChildOutcome finish(RunningChild& child) {
    ChildOutcome outcome;
    const ProcessResult ended = finishChild(child);
    outcome.exitCode = ended.exitCode;
    outcome.termSignal = ended.termSignal;
    outcome.out = ended.out;
    outcome.err = ended.err;
    if (pathExists(path("child.result"))) {
      EXPECT_EQ(std::sscanf(readFile(path("child.result")).c_str(), "%d %d", &outcome.result, &outcome.pending), 2);
    }
    return outcome;
  }

  ChildOutcome runInChild(const std::function<int()>& body) {
    RunningChild child = start(body);
    return finish(child);
  }

  // Waits until the running command has made `marker`; false after a generous while.
  bool waitFor(const std::string& marker) {
    for (int i = 0; i < 2000; ++i) {
      if (pathExists(marker)) {
        return true;
      }
      usleep(10000);
    }
    return false;
  }
};

TEST_F(CommandRunner, StatusesThroughTheRealShell) {
  writeFile(path("not-executable"), "#!/bin/sh\nexit 0\n", 0644);
  struct Case {
    std::string command;
    int expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"true; false", 1},
      {"no_such_program_for_the_runner_test", 127},
      {quoteShellWord(path("not-executable")), 126},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
      {"exec kill -HUP $$", 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    ChildOutcome outcome = runInChild([&] { return runShellCommand(c.command, ""); });
    EXPECT_EQ(outcome.result, c.expected) << c.command << "\n" << outcome.err;
  }
}

// A parent that ignores SIGCHLD passes that on through exec; the children it would
// auto-reap must still give their status.
TEST_F(CommandRunner, StatusSurvivesAnInheritedIgnoredChildSignal) {
  ChildOutcome outcome = runInChild([&] {
    (void)signal(SIGCHLD, SIG_IGN);  // a valid signal: cannot fail
    if (installTerminationHandlers() != 0) {
      return -100;
    }
    const int result = runShellCommand("exit 3", "");
    struct sigaction after;
    if (sigaction(SIGCHLD, nullptr, &after) != 0 || after.sa_handler != SIG_IGN) {
      return -101;  // the stub's own disposition is given back
    }
    return result;
  });
  EXPECT_EQ(outcome.result, 3) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

TEST_F(CommandRunner, ShellThatCannotStartGivesMinusOne) {
  writeFile(path("not-a-shell"), "", 0644);
  ChildOutcome outcome = runInChild([&] {
    // /bin/sh is hidden behind a file that cannot be executed, in a mount table of our own.
    if (!enterPrivateMountNamespace().empty() ||
        mount(path("not-a-shell").c_str(), "/bin/sh", nullptr, MS_BIND, nullptr) != 0) {
      return -100;
    }
    if (installTerminationHandlers() != 0) {
      return -101;
    }
    const int result = runShellCommand("exit 0", "");
    struct sigaction after;
    if (sigaction(SIGINT, nullptr, &after) != 0 || after.sa_handler == SIG_IGN) {
      return -102;  // the interrupt must end the run again once no command runs
    }
    return result;
  });
  if (outcome.result == -100) {
    GTEST_SKIP() << "needs a private mount namespace (root)";
  }
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(outcome.err, "-E- Failed to start /bin/sh: Permission denied\n");
}

// The kernel refuses a single argument over 32 pages, and all arguments with the
// environment over a quarter of the stack limit: the message after "Argument list too
// long" names the one the command line is over.
TEST_F(CommandRunner, CommandLineOverTheSystemsLimitIsNamed) {
  const long argumentLimit = sysconf(_SC_PAGESIZE) * 32;
  struct Case {
    std::size_t commandLength;
    std::size_t environmentBytes;  // added in variables of 100000 bytes each
    std::string out;
  } cases[] = {
      {static_cast<std::size_t>(argumentLimit), 0,
       "-I- The command line is " + std::to_string(argumentLimit) + " bytes long, over the system's limit of " +
           std::to_string(argumentLimit - 1) + " bytes for one argument: give the package fewer or shorter arguments\n"},
      {100000, static_cast<std::size_t>(sysconf(_SC_ARG_MAX)),
       "-I- The command line (100000 bytes) and the environment are over the system's limit of " +
           std::to_string(sysconf(_SC_ARG_MAX)) +
           " bytes for a program's arguments: give the package fewer or shorter arguments, or a smaller environment\n"},
  };
  for (const Case& c : cases) {
    ChildOutcome outcome = runInChild([&] {
      for (std::size_t added = 0, i = 0; added < c.environmentBytes; added += 100000, ++i) {
        if (setenv(("FILLER_" + std::to_string(i)).c_str(), std::string(100000, 'x').c_str(), 1) != 0) {
          return -100;
        }
      }
      // A comment, so the line would do nothing if it ran.
      return runShellCommand("#" + std::string(c.commandLength - 1, 'x'), "");
    });
    EXPECT_EQ(outcome.result, -1) << c.commandLength;
    EXPECT_EQ(outcome.err, "-E- Failed to start /bin/sh: Argument list too long\n");
    EXPECT_EQ(outcome.out, c.out);
  }
}

TEST_F(CommandRunner, SharesDirectoryEnvironmentAndStreamsInOrder) {
  makeDirs(path("work dir"));
  ChildOutcome outcome = runInChild([&] {
    setenv("TEMP", "/earlier", 1);
    if (setEnvVar("TEMP", "/x y $z") != 0 || chdir(path("work dir").c_str()) != 0) {
      return -100;
    }
    printPlain("before\n");  // still in the stub's buffer when the command starts
    const int first = runShellCommand("printf '%s|' \"$TEMP\"; pwd; echo to-err >&2", "");
    printPlain("after\n");
    return first;
  });
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.out, "before\n/x y $z|" + path("work dir") + "\nafter\n");
  EXPECT_EQ(outcome.err, "to-err\n");
}

// The directory a command starts in is the one its descriptor holds, not whatever its
// path names by the time the command starts; the caller stays where it was.
TEST_F(CommandRunner, StartsInTheDirectoryItIsGivenAndLeavesTheCallerWhereItWas) {
  makeDirs(path("caller"));
  makeDirs(path("held"));
  ChildOutcome outcome = runInChild([&] {
    const int held = open(path("held").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (held < 0 || chdir(path("caller").c_str()) != 0 || rename(path("held").c_str(), path("moved").c_str()) != 0) {
      return -100;
    }
    makeDirs(path("held"));  // a stand-in under the old name
    const int result = runShellCommand("pwd", "", held);
    char cwd[4096];
    printPlain("%s\n", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "(none)");
    (void)close(held);
    return result;
  });
  EXPECT_EQ(outcome.result, 0) << outcome.err;
  EXPECT_EQ(outcome.out, path("moved") + "\n" + path("caller") + "\n");
}
// SigBlk and SigIgn of the command, from /proc.
struct SignalMasks {
  unsigned long long blocked = 0, ignored = 0;
};

SignalMasks parseMasks(const std::string& text) {
  SignalMasks masks;
  EXPECT_EQ(std::sscanf(text.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &masks.blocked, &masks.ignored), 2) << text;
  return masks;
}

unsigned long long bit(int signalNumber) {
  return 1ULL << (signalNumber - 1);
}

TEST_F(CommandRunner, CommandGetsTheSignalStateTheStubStartedWith) {
  const std::string command = "grep -E '^Sig(Blk|Ign):' /proc/self/status";
  const unsigned long long terminationBits = bit(SIGINT) | bit(SIGQUIT) | bit(SIGTERM) | bit(SIGHUP);

  // The blocked mask is not compared with the caller's: dash clears it when it starts.
  ChildOutcome plain = runInChild([&] {
    if (installTerminationHandlers() != 0) {
      return -100;
    }
    return runShellCommand(command, "");
  });
  ASSERT_EQ(plain.result, 0) << plain.err;
  SignalMasks masks = parseMasks(plain.out);
  EXPECT_EQ(masks.blocked & terminationBits, 0u) << plain.out;
  EXPECT_EQ(masks.ignored & terminationBits, 0u) << plain.out;

  // Started under nohup, or as a background job of a script: what was ignored stays so.
  ChildOutcome inherited = runInChild([&] {
    // Dispositions of valid signals: these cannot fail.
    (void)signal(SIGHUP, SIG_IGN);
    (void)signal(SIGINT, SIG_IGN);
    if (installTerminationHandlers() != 0) {
      return -100;
    }
    return runShellCommand(command, "");
  });
  ASSERT_EQ(inherited.result, 0) << inherited.err;
  masks = parseMasks(inherited.out);
  EXPECT_EQ(masks.ignored & terminationBits, bit(SIGHUP) | bit(SIGINT)) << inherited.out;
}

TEST_F(CommandRunner, TerminationSignalsArePassedOnAndWaitedFor) {
  const std::string ready = quoteShellWord(path("ready"));
  struct Case {
    int signalNumber;
    std::string command;
    int expected;
    std::string out;
  } cases[] = {
      // The command handles the signal itself and ends with a status of its own.
      {SIGTERM, "trap 'kill $p; echo got TERM; exit 7' TERM; sleep 60 & p=$!; : > " + ready + "; wait $p", 7,
       "got TERM\n"},
      {SIGHUP, "trap 'kill $p; echo got HUP; exit 0' HUP; sleep 60 & p=$!; : > " + ready + "; wait $p", 0,
       "got HUP\n"},
      // A command that does not handle it is ended by it.
      {SIGTERM, ": > " + ready + "; exec sleep 60", 128 + SIGTERM, ""},
      // A program the shell forked gets it too, and the runner waits for it: its shell
      // ends by the signal, the program by its trap.
      {SIGTERM, "sh -c 'trap \"echo got TERM; exit 7\" TERM; sleep 60 & : > " + ready + "; wait'; echo finished",
       128 + SIGTERM, "got TERM\n"},
  };
  for (const Case& c : cases) {
    (void)unlink(path("ready").c_str());
    RunningChild child = start([&] {
      if (installTerminationHandlers() != 0) {
        return -100;
      }
      return runShellCommand(c.command, "");
    });
    ASSERT_TRUE(waitFor(path("ready"))) << c.command;
    ASSERT_EQ(kill(child.pid, c.signalNumber), 0);
    ChildOutcome outcome = finish(child);
    EXPECT_EQ(outcome.exitCode, 0) << "the stub itself must survive to finish: " << c.command;
    EXPECT_EQ(outcome.result, c.expected) << c.command;
    EXPECT_EQ(outcome.pending, c.signalNumber) << c.command;
    EXPECT_EQ(outcome.out, c.out) << c.command;
  }
}

TEST_F(CommandRunner, InterruptWhileACommandRunsReachesOnlyTheCommand) {
  const std::string ready = quoteShellWord(path("ready"));
  // The command that outlives the signal waits on this pipe, which the test fills only
  // once the signal is sent: the signal is sure to come while the command runs.
  const std::string go = quoteShellWord(path("go"));
  struct Case {
    bool toWholeGroup;  // as typed at the terminal, or sent to the stub alone
    std::string command;
    int expected;
    std::string out;
  };
  for (const std::string name : {"INT", "QUIT"}) {
    const int signalNumber = name == "INT" ? SIGINT : SIGQUIT;
    const Case cases[] = {
        {true, "trap 'kill $p; echo got " + name + "; exit 5' " + name + "; sleep 60 & p=$!; : > " + ready + "; wait $p",
         5, "got " + name + "\n"},
        {false, ": > " + ready + "; read line < " + go + "; echo done; exit 4", 4, "done\n"},
    };
    for (const Case& c : cases) {
      const std::string& command = c.command;
      (void)unlink(path("ready").c_str());
      (void)unlink(path("go").c_str());
      ASSERT_EQ(mkfifo(path("go").c_str(), 0600), 0);
      // Open for both, so that neither this open nor the write waits for the reader, and
      // kept open until the end, so that what is written stays for it.
      const int release = open(path("go").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(release, 0);
      RunningChild child = start(
          [&] {
            if (installTerminationHandlers() != 0) {
              return -100;
            }
            return runShellCommand(command, "");
          },
          true);
      if (!waitFor(path("ready"))) {
        (void)kill(-child.pid, SIGKILL);
        (void)finish(child);
        (void)close(release);
        FAIL() << "the command never started: " << command;
      }
      ASSERT_EQ(kill(c.toWholeGroup ? -child.pid : child.pid, signalNumber), 0);
      EXPECT_EQ(write(release, "\n", 1), 1);
      ChildOutcome outcome = finish(child);
      (void)close(release);
      EXPECT_EQ(outcome.exitCode, 0) << command;
      EXPECT_EQ(outcome.result, c.expected) << command;
      EXPECT_EQ(outcome.pending, 0) << "ignored while the command runs: " << command;
      EXPECT_EQ(outcome.out, c.out) << command;
    }
  }
}

TEST_F(CommandRunner, SignalWhileNoCommandRunsIsRecordedAndStartsNothing) {
  const std::string marker = path("marker");
  for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    ChildOutcome outcome = runInChild([&] {
      if (installTerminationHandlers() != 0) {
        return -100;
      }
      // Only the first one counts.
      if (raise(signalNumber) != 0 || raise(signalNumber == SIGTERM ? SIGINT : SIGTERM) != 0) {
        return -101;
      }
      return runShellCommand(": > " + quoteShellWord(marker), "");
    });
    EXPECT_EQ(outcome.exitCode, 0) << signalNumber;
    EXPECT_EQ(outcome.pending, signalNumber);
    EXPECT_EQ(outcome.result, 128 + signalNumber);
    EXPECT_FALSE(pathExists(marker));
  }
}

TEST_F(CommandRunner, ExtraToolCommandsAreAnnouncedAndAllRun) {
  struct Case {
    std::vector<std::string> commands;
    int expected;
    std::string out;
  } cases[] = {
      {{}, 0, ""},
      {{"printf one; exit 2", "printf two"}, 0, "\n-I- Executing cmd : show 0\none\n-I- Executing cmd : show 1\ntwo"},
      {{"printf one", "printf two; exit 2"}, 2, "\n-I- Executing cmd : show 0\none\n-I- Executing cmd : show 1\ntwo"},
      {{"no_such_extra_tool_for_the_test"}, 127, "\n-I- Executing cmd : show 0\n"},
      // A run told to end starts no further command.
      {{"kill -TERM $PPID; exit 3", "printf two"}, 128 + SIGTERM, "\n-I- Executing cmd : show 0\n"},
  };
  for (const Case& c : cases) {
    ChildOutcome outcome = runInChild([&] {
      if (installTerminationHandlers() != 0) {
        return -100;
      }
      ExtraToolCommandList list;
      list.commands = c.commands;
      for (std::size_t i = 0; i < c.commands.size(); ++i) {
        list.displayCommands.push_back("show " + std::to_string(i));
      }
      return runAnnouncedCommands(list, "");
    });
    EXPECT_EQ(outcome.result, c.expected) << c.out;
    EXPECT_EQ(outcome.out, c.out);
  }
}

TEST_F(CommandRunner, MainCommandRunsTheExpandedRunFormInsideTheExtractionDirectory) {
  const std::string extractionDir = path("it's a $dir/pkg");
  makeDirs(extractionDir);
  writeFile(extractionDir + "/fwtool", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nexit 9\n", 0755);
  ChildOutcome outcome = runInChild([&] {
    CommandValues values;
    values.arguments.words = {"-y", "a b"};
    values.startDir = "/";
    values.extractionDir = extractionDir;
    values.deviceGiven = true;
    values.device = "dev0";
    const int result = runMainCommand("fwtool %argv% %device% %current-dir%", values, "");
    const ExtraToolCommandList tools = expandExtraToolCommands({"exttool %device%"}, values);
    printPlain("%s|%s", tools.displayCommands.at(0).c_str(), tools.commands.at(0).c_str());
    return result;
  });
  EXPECT_EQ(outcome.result, 9) << outcome.err;
  EXPECT_EQ(outcome.out, "[-y]\n[a b]\n[%device%]\n[--current-dir]\n[// ]\nexttool -d dev0|" +
                             quoteShellWord(extractionDir) + "/exttool -d dev0");
}

}  // namespace
