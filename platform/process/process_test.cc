#include "platform/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(SignalNameTest, Table) {
  struct Case {
    int signo;
    const char* want;
  };
  const Case cases[] = {
      {1, "hangup"},
      {6, "aborted"},
      {9, "killed"},
      {11, "segmentation fault"},
      {15, "terminated"},
      {16, "stack fault"},
      {19, "stopped (signal)"},
      {23, "urgent I/O condition"},
      {24, "CPU time limit exceeded"},
      {31, "bad system call"},
      {0, "signal 0"},
      {32, "signal 32"},
      {64, "signal 64"},
      {-1, "signal -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(SignalName(c.signo), c.want) << c.signo;
}

TEST(StatusErrorTest, Table) {
  struct Case {
    int code;
    int status;
    const char* want;  // nullptr: no error
  };
  const Case cases[] = {
      {CLD_EXITED, 0, nullptr},
      {CLD_EXITED, 1, "exit status 1"},
      {CLD_EXITED, 255, "exit status 255"},
      {CLD_KILLED, SIGKILL, "signal: killed"},
      {CLD_KILLED, 40, "signal: signal 40"},
      {CLD_DUMPED, SIGSEGV, "signal: segmentation fault (core dumped)"},
  };
  for (const Case& c : cases) {
    siginfo_t info = {};
    info.si_code = c.code;
    info.si_status = c.status;
    Error err = StatusError(info);
    EXPECT_EQ(err.ok(), c.want == nullptr);
    if (c.want != nullptr) {
      EXPECT_EQ(err.text(), c.want);
    }
  }
}

// A scratch directory; the parameter picks the wait design.
class ChildTest : public ::testing::TestWithParam<bool> {
 protected:
  Child::Options Options() const {
    Child::Options options;
    options.classic_wait = GetParam();
    return options;
  }
  // Starts `sh -c command` and waits for it under `ctx`.
  Error Run(const std::string& command, const Context& ctx, Child::Options options) {
    Child child(options);
    if (Error err = child.Start("/bin/sh", {"sh", "-c", command}); !err.ok()) return err;
    return child.Wait(ctx);
  }
  Error Run(const std::string& command, const Context& ctx) { return Run(command, ctx, Options()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Waits (boundedly) for a file holding a pid and a newline.
  pid_t ReadPid(const std::string& name) const {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      if (ReadFile(Path(name), &text).ok() && !text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(10ms);
    }
    return static_cast<pid_t>(atoi(text.c_str()));
  }
  // Fails for a process that is still alive, and kills it.
  static void ExpectGone(pid_t pid) {
    ASSERT_GT(pid, 0);
    if (kill(pid, 0) == 0) {
      ADD_FAILURE() << "pid " << pid << " survived";
      kill(pid, SIGKILL);
    }
  }

  platform::testing::TempDir temp_;
  const std::string dir_ = temp_.path();
};

INSTANTIATE_TEST_SUITE_P(WaitDesigns, ChildTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Classic" : "Pidfd"; });

TEST_P(ChildTest, RefusedStartCreatesNoChild) {
  const std::string marker = Path("marker");
  auto make = [&](const char* name, const std::string& content, mode_t mode) {
    std::ofstream(Path(name)) << content;
    EXPECT_EQ(chmod(Path(name).c_str(), mode), 0);
    return Path(name);
  };
  struct Case {
    std::string path;
    std::vector<std::string> argv;
    std::string want_reason;
  };
  const Case cases[] = {
      {Path("missing"), {"x"}, "no such file or directory"},
      {make("plain", "#!/bin/sh\ntouch " + marker + "\n", 0644), {"x"}, "permission denied"},
      {make("garbage",
            "\x7f"
            "ELF garbage\n",
            0755),
       {"x"},
       "exec format error"},
      {dir_, {"x"}, "permission denied"},
      {"/bin/sh", {"sh", "-c", "touch " + marker + "\0x"s}, "invalid argument"},
      {"/bin/sh", {"sh\0"s, "-c", "touch " + marker}, "invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Child child(Options());
    EXPECT_EQ(child.Start(c.path, c.argv).text(), "fork/exec " + c.path + ": " + c.want_reason);
    EXPECT_EQ(child.pid(), -1);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_P(ChildTest, ReportsHowTheChildEnded) {
  struct Case {
    std::string command;
    const char* want;  // nullptr: no error
  };
  const Case cases[] = {
      {"exit 0", nullptr},
      {"exit 7", "exit status 7"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -KILL $$", "signal: killed"},
  };
  auto [ctx, cancel] = WithTimeout(1h);
  for (const Case& c : cases) {
    for (const Context& context : {Context::Background(), ctx}) {
      SCOPED_TRACE(c.command + (context.CanBeDone() ? " under a deadline" : " under the root"));
      Error err = Run(c.command, context);
      EXPECT_EQ(err.ok(), c.want == nullptr) << err.text();
      if (c.want != nullptr) {
        EXPECT_EQ(err.text(), c.want);
      }
    }
  }
  cancel();
}

// The child's own end wins; the kill's report only shows behind exit 0.
TEST_P(ChildTest, ContextEndKillsTheChildAlone) {
  struct Case {
    const char* name;
    bool cancel;  // else a deadline
    std::string command;
    const char* want;
  };
  const std::string pidfile = Path("pid");
  const Case cases[] = {
      {"deadline", false, "sleep 5", "signal: killed"},
      {"cancel", true, "sleep 5", "signal: killed"},
      {"shell traps the kill's neighbour", false, "trap 'exit 0' TERM; sleep 5", "signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.cancel ? WithCancel() : WithTimeout(100ms);
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([cancel = cancel] {
        std::this_thread::sleep_for(100ms);
        cancel();
      });
    }
    EXPECT_EQ(Run(c.command, ctx).text(), c.want);
    if (canceller.joinable()) canceller.join();
    cancel();
  }
}

// Holding the lock, the test lets the child end first: the kill then reaches
// an ended but unreaped child, and the run reports the context's reason.
TEST_P(ChildTest, KillRacingExitZeroReportsTheContext) {
  Child::Options options = Options();
  options.before_kill = [](pid_t pid) {
    siginfo_t info = {};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  };
  auto [ctx, cancel] = WithTimeout(50ms);
  EXPECT_EQ(Run("sleep 0.2", ctx, options).text(), "context deadline exceeded");
  cancel();
}

TEST_P(ChildTest, RefusedKillIsReportedBehindExitZero) {
  Child::Options options = Options();
  options.kill_error = EPERM;
  auto [ctx, cancel] = WithTimeout(20ms);
  EXPECT_EQ(Run("sleep 0.2", ctx, options).text(), "exec: canceling Cmd: operation not permitted");
  EXPECT_EQ(Run("sleep 0.2; exit 4", ctx, options).text(), "exit status 4");
  cancel();
}

// The shell may leave its last command running as a grandchild; a kill must
// not let it, or a background job, outlive the run.
TEST_P(ChildTest, KilledRunLeavesNoDescendant) {
  const std::string pidfile = Path("pid");
  const std::string cases[] = {
      "sh -c 'echo $$ > " + pidfile + "; exec sleep 1000'; :",
      "sleep 1000 & echo $! > " + pidfile + "; wait; :",
      "setsid sh -c 'sleep 1000 & echo $! > " + pidfile + "; wait' & wait; :",
  };
  for (const std::string& command : cases) {
    SCOPED_TRACE(command);
    std::filesystem::remove(pidfile);
    auto [ctx, cancel] = WithTimeout(500ms);
    EXPECT_EQ(Run(command, ctx).text(), "signal: killed");
    cancel();
    ExpectGone(ReadPid("pid"));
  }
}

TEST_P(ChildTest, RunEndingByItselfLeavesBackgroundAloneAndRestoresSettings) {
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &old), 0);
  signal(SIGCHLD, SIG_IGN);
  // With SIGCHLD ignored the kernel would reap the child itself.
  EXPECT_EQ(Run("exit 3", Context::Background()).text(), "exit status 3");
  auto [ctx, cancel] = WithTimeout(1h);
  EXPECT_TRUE(Run("sleep 2 & echo $! > " + Path("pid"), ctx).ok());
  cancel();
  EXPECT_EQ(signal(SIGCHLD, SIG_DFL), SIG_IGN);
  sigaction(SIGCHLD, &old, nullptr);
  pid_t sleeper = ReadPid("pid");
  EXPECT_EQ(kill(sleeper, 0), 0) << "the background sleep was killed";
  int subreaper = -1;
  EXPECT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0), 0);
  EXPECT_EQ(subreaper, 0);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);  // it was handed to us while the run lasted
}

// Runs `body` in a forked process, whose start-up state it may change for
// good, and `meanwhile` here; returns that process's wait status.
int Forked(const std::function<int()>& body, const std::function<void()>& meanwhile = {}) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (meanwhile) meanwhile();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST_P(ChildTest, TerminationSignalIsPassedOnThenTheTreeIsKilled) {
  struct Case {
    int signo;
    const char* shell;  // how the shell takes the signal
  };
  const Case cases[] = {
      {SIGTERM, ""},                             // dies at once
      {SIGINT, "trap '' INT;"},                  // ignores it: killed after the grace
      {SIGHUP, "trap 'echo x > trapped' HUP;"},  // handles it, goes on waiting
      {SIGQUIT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SignalName(c.signo));
    std::filesystem::remove(Path("pid"));
    std::filesystem::remove(Path("shell"));
    const std::string command = std::string("cd ") + dir_ + "; " + c.shell +
                                " echo $$ > shell; sleep 1000 & echo $! > pid; wait; wait";
    auto start = std::chrono::steady_clock::now();
    auto send = [&] {
      pid_t shell = ReadPid("shell");
      ReadPid("pid");
      // The program is the shell's parent.
      std::string stat;
      EXPECT_TRUE(ReadFile("/proc/" + std::to_string(shell) + "/stat", &stat).ok());
      std::istringstream in(stat.substr(stat.rfind(')') + 2));
      std::string state;
      pid_t program = 0;
      in >> state >> program;
      kill(program, c.signo);
    };
    int status = Forked(
        [&] {
          SetUpProcess();
          Child::Options options = Options();
          options.grace = 300ms;
          (void)Run(command, Context::Background(), options);
          return 0;  // not reached: the signal ends the process
        },
        send);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << std::hex << status;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ExpectGone(ReadPid("shell"));
    ExpectGone(ReadPid("pid"));
  }
}

TEST_P(ChildTest, SignalsOutsideARunKeepTheirDefaultEffect) {
  int status = Forked([] {
    SetUpProcess();
    raise(SIGTERM);
    return 0;
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Ignored when the program started, it stays ignored.
  status = Forked([] {
    signal(SIGHUP, SIG_IGN);
    SetUpProcess();
    raise(SIGHUP);
    return 7;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

// Returns the hexadecimal mask of `field` ("SigIgn:") in a status file.
unsigned long long Mask(const std::string& status, const std::string& field) {
  size_t at = status.find(field);
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + field.size()), nullptr, 16);
}

TEST_P(ChildTest, ChildGetsTheStartUpMaskAndNoStrayDescriptor) {
  const std::string status_file = Path("status");
  int status = Forked([&] {
    signal(SIGUSR1, SIG_IGN);  // as if the runner ignored it
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    int stray = open("/dev/null", O_RDONLY);  // inherited without close-on-exec
    if (dup2(stray, 190) != 190) return 10;
    SetUpProcess();
    // The program's own mask may change later; the child still gets this one.
    sigaddset(&block, SIGWINCH);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    if (!Run("test -e /proc/$$/fd/2 && test ! -e /proc/$$/fd/190", Context::Background()).ok()) {
      return 11;
    }
    // cat, unlike sh, keeps the mask it was given.
    int out = open(status_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) != 1) return 12;
    Child cat(Options());
    if (!cat.Start("/bin/cat", {"cat", "/proc/self/status"}).ok()) return 13;
    return cat.Wait(Context::Background()).ok() ? 0 : 14;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string text;
  ASSERT_TRUE(ReadFile(status_file, &text).ok());
  auto bit = [](int signo) { return 1ull << (signo - 1); };
  EXPECT_TRUE(Mask(text, "SigIgn:") & bit(SIGUSR1));
  EXPECT_FALSE(Mask(text, "SigIgn:") & bit(SIGXFSZ)) << "ignored by the program only";
  EXPECT_TRUE(Mask(text, "SigBlk:") & bit(SIGUSR2));
  EXPECT_FALSE(Mask(text, "SigBlk:") & bit(SIGWINCH));
}

TEST_P(ChildTest, StartUpFillsClosedStandardDescriptors) {
  int status = Forked([] {
    close(0);
    close(2);
    SetUpProcess();
    char target[64] = {};
    for (int fd : {0, 2}) {
      std::string link = "/proc/self/fd/" + std::to_string(fd);
      if (readlink(link.c_str(), target, sizeof target - 1) < 0) return 20 + fd;
      if (std::string(target) != "/dev/null") return 30 + fd;
    }
    // SIGXFSZ is ignored: a write over the limit fails instead of killing.
    return signal(SIGXFSZ, SIG_DFL) == SIG_IGN ? 0 : 40;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// With /proc showing nothing, the leftovers of a kill are found by asking
// the kernel about every pid.
TEST_P(ChildTest, KilledRunLeavesNoDescendantWithoutProc) {
  const std::string pidfile = Path("pid");
  int status = Forked([&] {
    if (unshare(CLONE_NEWNS) != 0) return 50;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 51;
    if (mount("none", "/proc", "tmpfs", 0, "size=4k") != 0) return 52;
    auto [ctx, cancel] = WithTimeout(300ms);
    Error err = Run("sleep 1000 & echo $! > " + pidfile + "; wait; :", ctx);
    cancel();
    return err.text() == "signal: killed" ? 0 : 53;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 50 && WEXITSTATUS(status) <= 52) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectGone(ReadPid("pid"));
}

}  // namespace
}  // namespace platform
