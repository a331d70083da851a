#include "platform/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/fd.h"
#include "platform/base/file.h"
#include "platform/base/testing/own_output.h"
#include "platform/base/testing/temp_dir.h"

namespace platform {
namespace {

// Children left behind never hold ctest's output.
const bool kOwnOutput = platform::testing::OwnOutput::Install();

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

// The test binary runs twice: as it is, and with K8S_DEPLOY_TEST_NO_PIDFD
// set, where a seccomp filter makes the kernel refuse pidfd_open as old
// kernels and container profiles do, so that every case also runs the wait
// without pidfds. The filter is inherited by every process the tests make.
const bool pidfdsRefused = [] {
  if (getenv("K8S_DEPLOY_TEST_NO_PIDFD") == nullptr) return false;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    abort();  // the run would test the other design under this one's name
  }
  return true;
}();

TEST(WaitDesignTest, PidfdsAreRefusedOnlyWhenAsked) {
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
  EXPECT_EQ(pidfd.valid(), !pidfdsRefused);
}

// A FIFO at `path` that a child writes one line to once it has reached a
// point (its trap set, its background job started); a thread reads it and
// then runs `then` (a context's cancel), so that what follows comes only
// after that point, however slow the machine.
class Handshake {
 public:
  explicit Handshake(const std::string& path, CancelFunc then = {}) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Holding both ends, so that neither the child's open nor ours blocks.
    fd_ = Fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    // The thread starts with every signal blocked: a run takes its signals
    // from a signalfd, which only sees them while no other thread takes
    // them first.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this, then] {
      char c;
      while (read(fd_.get(), &c, 1) == 1 && c != '\n') line_ += c;
      if (then) then();
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~Handshake() { (void)Finish(); }
  // Waits for the child's line.
  std::string Line() {
    if (thread_.joinable()) thread_.join();
    return line_;
  }
  // The line, or "" once the child can no longer write one (its run ended).
  std::string Finish() {
    if (thread_.joinable() && write(fd_.get(), "\n", 1) != 1) ADD_FAILURE() << "FIFO write";
    return Line();
  }

 private:
  Fd fd_;
  std::string line_;
  std::thread thread_;
};

// A scratch directory.
class ChildTest : public ::testing::Test {
 protected:
  // Starts `sh -c command` and waits for it under `ctx`.
  static Error Run(const std::string& command, const Context& ctx) {
    Child child;
    if (Error err = child.Start("/bin/sh", {"sh", "-c", command}); !err.ok()) return err;
    return child.Wait(ctx);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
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

TEST_F(ChildTest, RefusedStartCreatesNoChild) {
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
    Child child;
    EXPECT_EQ(child.Start(c.path, c.argv).text(), "fork/exec " + c.path + ": " + c.want_reason);
    siginfo_t info = {};
    EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1) << "a child exists";
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(ChildTest, ReportsHowTheChildEnded) {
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
// The child never ends by itself, so the result does not depend on when
// the end comes; the cancel comes once the trap is set.
TEST_F(ChildTest, ContextEndKillsTheChildAlone) {
  struct Case {
    const char* name;
    bool cancel;  // else a deadline
    std::string command;
  };
  const std::string ready = Path("ready");
  const Case cases[] = {
      {"deadline", false, "sleep 1000"},
      {"cancel", true, "echo > " + ready + "; sleep 1000"},
      {"shell traps the kill's neighbour", true,
       "trap 'exit 0' TERM; echo > " + ready + "; sleep 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ready);
    auto [ctx, cancel] = c.cancel ? WithCancel() : WithTimeout(100ms);
    std::optional<Handshake> handshake;
    if (c.cancel) handshake.emplace(ready, cancel);
    EXPECT_EQ(Run(c.command, ctx).text(), "signal: killed");
    cancel();
  }
}

// The child has ended but is not reaped when the context's kill goes out:
// the kill still reaches it, and the run reports the context's reason.
TEST_F(ChildTest, KillRacingExitZeroReportsTheContext) {
  auto [ctx, cancel] = WithTimeout(-1ms);
  Child child;
  ASSERT_TRUE(child.Start("/bin/sh", {"sh", "-c", "exit 0"}).ok());
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(child.Wait(ctx).text(), "context deadline exceeded");
  cancel();
}

// Runs `body` in a forked process, whose start-up state it may change for
// good, and `meanwhile(pid)` here; returns that process's wait status.
int Forked(const std::function<int()>& body, const std::function<void(pid_t)>& meanwhile = {}) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (meanwhile) meanwhile(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A program that is no longer root may not kill the root child it started.
TEST_F(ChildTest, RefusedKillIsReportedBehindExitZero) {
  struct Case {
    const char* command;
    const char* want;
  };
  const Case cases[] = {
      {"exit 0", "exec: canceling Cmd: operation not permitted"},
      {"exit 4", "exit status 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int status = Forked([&] {
      Child child;
      if (!child.Start("/bin/sh", {"sh", "-c", c.command}).ok()) return 10;
      if (setresuid(65534, 65534, 65534) != 0) return 11;
      auto [ctx, cancel] = WithTimeout(-1ms);
      return child.Wait(ctx).text() == c.want ? 0 : 12;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
  }
}

// The shell may leave its last command running as a grandchild; a kill must
// not let it, or a background job, outlive the run. The run is cancelled
// once the process that must go has written its pid.
TEST_F(ChildTest, KilledRunLeavesNoDescendant) {
  const std::string fifo = Path("pid");
  const std::string cases[] = {
      "sh -c 'echo $$ > " + fifo + "; exec sleep 1000'; :",
      "sleep 1000 & echo $! > " + fifo + "; wait; :",
      "setsid sh -c 'sleep 1000 & echo $! > " + fifo + "; wait' & wait; :",
  };
  for (const std::string& command : cases) {
    SCOPED_TRACE(command);
    std::filesystem::remove(fifo);
    auto [ctx, cancel] = WithCancel();
    Handshake handshake(fifo, cancel);
    EXPECT_EQ(Run(command, ctx).text(), "signal: killed");
    cancel();
    ExpectGone(atoi(handshake.Finish().c_str()));
  }
}

TEST_F(ChildTest, RunEndingByItselfLeavesBackgroundAloneAndRestoresSettings) {
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &old), 0);
  signal(SIGCHLD, SIG_IGN);
  // With SIGCHLD ignored the kernel would reap the child itself.
  EXPECT_EQ(Run("exit 3", Context::Background()).text(), "exit status 3");
  auto [ctx, cancel] = WithTimeout(1h);
  EXPECT_TRUE(Run("sleep 1000 & echo $! > " + Path("pid"), ctx).ok());
  cancel();
  EXPECT_EQ(signal(SIGCHLD, SIG_DFL), SIG_IGN);
  sigaction(SIGCHLD, &old, nullptr);
  std::string text;
  ASSERT_TRUE(ReadFile(Path("pid"), &text).ok());
  const pid_t sleeper = atoi(text.c_str());
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(kill(sleeper, 0), 0) << "the background sleep was killed";
  int subreaper = -1;
  EXPECT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0), 0);
  EXPECT_EQ(subreaper, 0);
  sigset_t blocked;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &blocked), 0);
  for (int signo : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    EXPECT_FALSE(sigismember(&blocked, signo)) << SignalName(signo) << " left blocked";
  }
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);  // it was handed to us while the run lasted
}

// A child that is never waited for goes with its object, and the run's
// settings with it.
TEST_F(ChildTest, ChildNeverWaitedForIsKilledAndReaped) {
  {
    Child child;
    // No shell, whose own child could outlive it.
    ASSERT_TRUE(child.Start("/bin/sleep", {"sleep", "1000"}).ok());
  }
  siginfo_t info = {};
  EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1) << "a child is left";
  sigset_t blocked;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &blocked), 0);
  EXPECT_FALSE(sigismember(&blocked, SIGCHLD));
  EXPECT_FALSE(sigismember(&blocked, SIGTERM));
}

// Makes the signal grace, which is set from the context's clock, end
// 200 ms after it starts instead of kSignalGrace.
Context::Clock::time_point ShortGraceClock() {
  return Context::Clock::now() - kSignalGrace + 200ms;
}

// The signal goes out once the shell has set its trap and started its job;
// the program then ends by it, with the shell and the job gone.
TEST_F(ChildTest, TerminationSignalIsPassedOnThenTheTreeIsKilled) {
  struct Case {
    int signo;
    const char* shell;  // how the shell takes the signal
  };
  const Case cases[] = {
      {SIGTERM, ""},                                     // dies at once
      {SIGINT, "trap '' INT;"},                          // ignores it: killed after the grace
      {SIGHUP, "trap 'echo x > trapped; exit 0' HUP;"},  // handles it: it must have got it
      {SIGQUIT, ""},
  };
  const std::string fifo = Path("ready");
  for (const bool taken : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(SignalName(c.signo) + (taken ? ", streams taken" : ""));
      std::filesystem::remove(fifo);
      std::filesystem::remove(Path("trapped"));
      Handshake handshake(fifo);
      const std::string command = std::string("cd ") + dir_ + "; " + c.shell +
                                  " sleep 1000 & echo $$ $! > ready; wait; wait";
      int status = Forked(
          [&] {
            SetUpProcess();
            SetClockForTest(&ShortGraceClock);
            std::string out, tail;
            Child child;
            if (!child
                     .Start("/bin/sh", {"sh", "-c", command},
                            taken ? Output{&out, &tail} : Output{})
                     .ok()) {
              return 1;
            }
            (void)child.Wait(Context::Background());
            return 0;  // not reached: the signal ends the process
          },
          [&](pid_t program) {
            (void)handshake.Line();
            kill(program, c.signo);
          });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << std::hex << status;
      std::istringstream pids(handshake.Line());
      pid_t shell = 0, job = 0;
      pids >> shell >> job;
      ExpectGone(shell);
      ExpectGone(job);
      // The shell ran its handler, so the signal reached it rather than the
      // grace's kill.
      EXPECT_EQ(std::filesystem::exists(Path("trapped")), c.signo == SIGHUP);
    }
  }
}

TEST_F(ChildTest, SignalsOutsideARunKeepTheirDefaultEffect) {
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

TEST_F(ChildTest, ChildGetsTheStartUpMaskAndNoStrayDescriptor) {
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
    Child cat;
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

TEST_F(ChildTest, StartUpFillsClosedStandardDescriptors) {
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

// The test process's standard error goes to a file while it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : saved_(dup(STDERR_FILENO)) {
    Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_EQ(dup2(file.get(), STDERR_FILENO), STDERR_FILENO);
  }
  ~StderrToFile() { EXPECT_EQ(dup2(saved_.get(), STDERR_FILENO), STDERR_FILENO); }

 private:
  Fd saved_;
};

// `size` bytes of every value, in no simple order, in a file at `path`.
std::string WriteData(const std::string& path, size_t size) {
  std::string data(size, '\0');
  uint32_t x = 12345;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  std::ofstream(path, std::ios::binary) << data;
  return data;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  EXPECT_TRUE(ReadFile(path, &text).ok()) << path;
  return text;
}

// Streams taken through pipes come whole and unchanged: more than a pipe
// holds, zero bytes, both streams at once in turns (neither pipe may stall
// the other), and the tail is exactly the last kErrorTail bytes of what was
// teed on, which is exactly what the child wrote.
TEST_F(ChildTest, CapturesOutputAndTeesError) {
  const std::string data = WriteData(Path("data"), 3 * 65536 + 77);
  const std::string half = data.substr(0, data.size() / 2);
  // Turns of 1000 bytes to each stream, flushed, as a chatty kubectl does.
  const std::string turns = "/usr/bin/python3 -c \"import os; d = open('" + Path("data") +
                            "', 'rb').read()\nfor i in range(0, len(d), 1000):\n"
                            "  os.write(1, d[i:i+1000]); os.write(2, d[i:i+1000])\"";
  struct Case {
    std::string command;
    std::string want_out, want_err;
  };
  const Case cases[] = {
      {"cat " + Path("data"), data, ""},
      {"cat " + Path("data") + " >&2", "", data},
      {"printf 'a\\000b'; printf 'c\\000' >&2", "a\0b"s, "c\0"s},
      {"exec >&-; exec 2>&-; :", "", ""},
      {turns, data, data},
      {"head -c " + std::to_string(half.size()) + " " + Path("data") + "; cat " + Path("data") +
           " >&2",
       half, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 60));
    std::string out = "stale", tail = "stale";
    {
      StderrToFile to(Path("teed"));
      Child child;
      ASSERT_TRUE(child.Start("/bin/sh", {"sh", "-c", c.command}, {&out, &tail}).ok());
      EXPECT_TRUE(child.Wait(Context::Background()).ok());
    }
    EXPECT_TRUE(out == c.want_out) << out.size() << " bytes, not " << c.want_out.size();
    EXPECT_TRUE(ReadAll(Path("teed")) == c.want_err);
    const size_t keep = std::min(c.want_err.size(), kErrorTail);
    EXPECT_TRUE(tail == c.want_err.substr(c.want_err.size() - keep)) << tail.size();
  }
}

// A descendant that keeps a pipe open once the child has ended cannot hold
// the run; what the child wrote before it ended still comes whole.
TEST_F(ChildTest, DescendantHoldingAPipeDoesNotHoldTheRun) {
  const std::string data = WriteData(Path("data"), 50000);
  std::string out, tail;
  Error err;
  {
    StderrToFile to(Path("teed"));
    Child child;
    ASSERT_TRUE(child
                    .Start("/bin/sh",
                           {"sh", "-c",
                            "sleep 1000 & echo $! > " + Path("pid") + "; cat " + Path("data") +
                                "; cat " + Path("data") + " >&2"},
                           {&out, &tail})
                    .ok());
    err = child.Wait(Context::Background());
  }
  const pid_t job = atoi(ReadAll(Path("pid")).c_str());
  ASSERT_GT(job, 0);
  EXPECT_EQ(kill(job, 0), 0) << "a run that ended by itself kills nothing";
  kill(job, SIGKILL);
  waitpid(job, nullptr, 0);  // handed to us while the run lasted
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(out == data) << out.size();
  EXPECT_TRUE(ReadAll(Path("teed")) == data);
}

// A gone reader of our standard error does not cut the run short: the
// child runs to its end with its tail kept, then the program ends as
// SIGPIPE would have ended it at the first refused byte.
TEST_F(ChildTest, GoneErrorReaderEndsTheProgramAfterTheRun) {
  const std::string done = Path("done");
  int status = Forked([&] {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], STDERR_FILENO) != STDERR_FILENO) return 10;
    close(fds[0]);
    close(fds[1]);
    std::string tail;
    Child child;
    if (!child.Start("/bin/sh", {"sh", "-c", "echo err >&2; echo ok > " + done}, {nullptr, &tail})
             .ok()) {
      return 11;
    }
    (void)child.Wait(Context::Background());
    return 12;  // not reached: the pending SIGPIPE ends the process
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << std::hex << status;
  EXPECT_EQ(ReadAll(done), "ok\n");
}

// Output over the bound kills the child and its descendants.
TEST_F(ChildTest, OutputOverTheLimitFailsAndKills) {
  std::string out;
  Child child;
  ASSERT_TRUE(child
                  .Start("/bin/sh",
                         {"sh", "-c", "sleep 1000 & echo $! > " + Path("pid") + "; cat /dev/zero"},
                         {&out, nullptr})
                  .ok());
  EXPECT_EQ(child.Wait(Context::Background()).text(), "standard output over 64 MiB");
  EXPECT_LE(out.size(), kOutputLimit);
  ExpectGone(atoi(ReadAll(Path("pid")).c_str()));
  siginfo_t info = {};
  EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1) << "a child is left";
}

#if !defined(__SANITIZE_ADDRESS__)
// With the address space nearly used up, the growing capture fails as an
// error, the child is killed, and nothing aborts.
TEST_F(ChildTest, AllocationFailureWhileCapturingIsAnError) {
  int status = Forked([&] {
    std::string status_text;
    if (!ReadFile("/proc/self/status", &status_text).ok()) return 10;
    const size_t at = status_text.find("VmSize:");
    if (at == std::string::npos) return 11;
    const rlim_t used = std::stoull(status_text.substr(at + 7)) << 10;
    const struct rlimit limit = {used + (24 << 20), used + (24 << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 12;
    std::string out;
    Child child;
    if (!child.Start("/bin/sh", {"sh", "-c", "head -c 50000000 /dev/zero"}, {&out, nullptr}).ok()) {
      return 13;
    }
    if (child.Wait(Context::Background()).text() != "cannot allocate memory") return 14;
    siginfo_t info = {};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 ? 0 : 15;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}
#endif

// Makes a duration of an hour, set from the context's clock, end within
// milliseconds: deadlines land an hour earlier than asked.
Context::Clock::time_point HourEarlierClock() { return Context::Clock::now() - 1h; }

TEST(PauseTest, EndsAtItsDurationOrTheContextsEnd) {
  SetClockForTest(&HourEarlierClock);
  EXPECT_TRUE(Pause(1h + 20ms, Context::Background()).ok());
  auto [longer, cancel_longer] = WithTimeout(2h);
  EXPECT_TRUE(Pause(1h + 20ms, longer).ok());
  auto [shorter, cancel_shorter] = WithTimeout(1h + 20ms);
  EXPECT_EQ(Pause(2h, shorter).text(), "context deadline exceeded");
  auto [canceled, cancel] = WithCancel();
  cancel();
  EXPECT_EQ(Pause(2h, canceled).text(), "context canceled");
  SetClockForTest(nullptr);
  cancel_longer();
  cancel_shorter();
  sigset_t blocked;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &blocked), 0);
  EXPECT_FALSE(sigismember(&blocked, SIGTERM)) << "left blocked";
}

// A termination signal ends the program by that signal, as after a run.
// It is made pending before the pause begins, so only the pause can take
// it; a pause that missed it would end (shortened by the clock) and return.
TEST(PauseTest, TerminationSignalEndsTheProgram) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(SignalName(signo));
    int status = Forked([signo] {
      SetUpProcess();
      SetClockForTest(&HourEarlierClock);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, signo);
      sigprocmask(SIG_BLOCK, &set, nullptr);
      raise(signo);
      (void)Pause(1h + 100ms, Context::Background());
      return 7;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << std::hex << status;
  }
}

// With /proc showing nothing, the leftovers of a kill are found by asking
// the kernel about every pid. The run is cancelled once the job has started.
TEST_F(ChildTest, KilledRunLeavesNoDescendantWithoutProc) {
  const std::string fifo = Path("pid");
  int status = Forked([&] {
    if (unshare(CLONE_NEWNS) != 0) return 50;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 51;
    if (mount("none", "/proc", "tmpfs", 0, "size=4k") != 0) return 52;
    auto [ctx, cancel] = WithCancel();
    Handshake handshake(fifo, cancel);
    Error err = Run("sleep 1000 & echo $! > " + fifo + "; wait; :", ctx);
    const pid_t job = atoi(handshake.Finish().c_str());
    if (err.text() != "signal: killed") return 53;
    if (job <= 0) return 54;
    return kill(job, 0) == 0 && kill(job, SIGKILL) == 0 ? 55 : 0;  // 55: it survived
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 50 && WEXITSTATUS(status) <= 52) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform
