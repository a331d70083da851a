#include "common/shell/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/fd.h"
#include "platform/base/file.h"
#include "platform/base/testing/own_output.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/context/context.h"

namespace common::shell {
namespace {

// Children left behind never hold ctest's output.
const bool kOwnOutput = platform::testing::OwnOutput::Install();

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::Context;
using platform::Error;

constexpr char kNotFound[] = "exec: \"sh\": executable file not found in $PATH";
constexpr char kRelative[] =
    "exec: \"sh\": cannot run executable found relative to current directory";

// Sets PATH for one test and puts back what was there, set or unset.
class PathGuard {
 public:
  PathGuard() {
    if (const char* p = getenv("PATH")) saved_ = p;
  }
  ~PathGuard() {
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv("PATH", value->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// A scratch directory, and the working directory as it was before the test.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    cwd_ = cwd;
    free(cwd);
  }
  void TearDown() override { EXPECT_EQ(chdir(cwd_.c_str()), 0); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  platform::testing::TempDir temp_;
  const std::string dir_ = temp_.path();
  std::string cwd_;
};

void ExpectResult(const Error& err, const char* want) {
  if (want == nullptr) {
    EXPECT_TRUE(err.ok()) << err.text();
  } else {
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(err.text(), want);
  }
}

TEST_F(ShellTest, ResultOfTheShell) {
  struct Case {
    std::string command;
    const char* want;  // nullptr: no error
  };
  const Case cases[] = {
      {"true", nullptr},
      {"", nullptr},
      {"exit 3", "exit status 3"},
      {"false", "exit status 1"},
      {"exit 255", "exit status 255"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -HUP $$", "signal: hangup"},
      {"ulimit -c 0; kill -SEGV $$", "signal: segmentation fault"},
      // The shell alone interprets the text: quotes, pipes, newlines.
      {"a='x  \"y'; test \"$a\" = 'x  \"y' &&\necho one two | grep -q 'one two'", nullptr},
      {"echo a | grep -q b", "exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ExpectResult(CommandContext(Context::Background(), c.command), c.want);
  }
}

TEST_F(ShellTest, SegfaultWithCore) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &limit), 0);
  std::string pattern;
  // Unreadable leaves it empty, and the test skips.
  (void)platform::ReadFile("/proc/sys/kernel/core_pattern", &pattern);
  if (limit.rlim_max == 0 || pattern.empty() || pattern == "\n") {
    GTEST_SKIP() << "no core can be dumped here (hard RLIMIT_CORE " << limit.rlim_max
                 << ", core_pattern \"" << pattern << "\")";
  }
  // The shell raises its own soft limit; a relative pattern lands in dir_.
  std::string command =
      "cd " + dir_ + " && ulimit -c " +
      (limit.rlim_max == RLIM_INFINITY ? "unlimited"s : std::to_string(limit.rlim_max / 1024)) +
      " && kill -SEGV $$";
  EXPECT_EQ(CommandContext(Context::Background(), command).text(),
            "signal: segmentation fault (core dumped)");
}

TEST_F(ShellTest, LookupFailureStartsNothing) {
  std::filesystem::create_directories(Path("empty"));
  std::filesystem::create_directories(Path("cwd"));
  // A sh in the working directory that would leave a marker if it ran.
  const std::string local_sh = Path("cwd/sh");
  std::ofstream(local_sh) << "#!/bin/sh\ntouch " << Path("marker") << "\n";
  ASSERT_EQ(chmod(local_sh.c_str(), 0755), 0);
  ASSERT_EQ(chdir(Path("cwd").c_str()), 0);

  struct Case {
    std::optional<std::string> path;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, kNotFound},  {"", kNotFound},
      {Path("empty"), kNotFound}, {".:/usr/bin", kRelative},
      {":/usr/bin", kRelative},   {Path("empty") + "::/usr/bin", kRelative},
  };
  PathGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? "PATH=" + *c.path : "PATH unset");
    guard.Set(c.path);
    EXPECT_EQ(CommandContext(Context::Background(), "touch " + Path("marker")).text(), c.want);
    EXPECT_FALSE(Exists("marker"));
  }
}

TEST_F(ShellTest, DirectoryNamedShIsSkipped) {
  std::filesystem::create_directories(Path("dir/sh"));
  PathGuard guard;
  guard.Set(Path("dir") + ":/usr/bin:/bin");
  EXPECT_EQ(CommandContext(Context::Background(), "exit 4").text(), "exit status 4");
}

TEST_F(ShellTest, ZeroByteStartsNothing) {
  PathGuard guard;
  guard.Set("/usr/bin:/bin");
  Error err = CommandContext(Context::Background(), "touch " + Path("marker") + "\0"s + "x");
  EXPECT_EQ(err.text(), "fork/exec /usr/bin/sh: invalid argument");
  EXPECT_FALSE(Exists("marker"));
}

TEST_F(ShellTest, ContextDoneBeforeStartStartsNothing) {
  struct Case {
    const char* name;
    bool cancel;
    const char* want;
  };
  const Case cases[] = {
      {"deadline passed", false, "context deadline exceeded"},
      {"canceled", true, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.cancel ? platform::WithCancel() : platform::WithTimeout(-1s);
    if (c.cancel) cancel();
    EXPECT_EQ(CommandContext(ctx, "touch " + Path("marker")).text(), c.want);
    EXPECT_FALSE(Exists("marker"));
    cancel();
  }
}

// The shell is bound to `ctx`: its end kills the run.
TEST_F(ShellTest, DoneWhileRunningKillsTheShell) {
  auto [ctx, cancel] = platform::WithTimeout(200ms);
  EXPECT_EQ(CommandContext(ctx, "sleep 1000").text(), "signal: killed");
  cancel();
}

// Points fd 1 and 2 at pipes for the length of the object.
class StdioCapture {
 public:
  StdioCapture() {
    for (int i = 0; i < 2; ++i) {
      int fds[2];
      EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
      readers_[i] = platform::Fd(fds[0]);
      saved_[i] = platform::Fd(fcntl(i + 1, F_DUPFD_CLOEXEC, 10));
      EXPECT_EQ(dup2(fds[1], i + 1), i + 1);
      close(fds[1]);  // it lives on as fd i + 1
    }
  }
  ~StdioCapture() { Restore(); }
  void Restore() {
    for (int i = 0; i < 2; ++i) {
      if (!saved_[i].valid()) continue;
      dup2(saved_[i].get(), i + 1);
      saved_[i].Reset();
    }
  }
  // Reads from stream `i` (0: stdout, 1: stderr) until `want` bytes came or
  // nothing arrives for a long while.
  std::string ReadUntil(int i, size_t want) {
    std::string got;
    while (got.size() < want) {
      struct pollfd p = {readers_[i].get(), POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) break;
      char buf[256];
      ssize_t n = read(readers_[i].get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  platform::Fd readers_[2];
  platform::Fd saved_[2];
};

TEST_F(ShellTest, OutputPassesThroughWhileTheChildRuns) {
  const std::string want_out = "out \x01\xff\n  two\n";
  const std::string want_err = "err\n";
  // The child waits on a FIFO that the test opens once it has read both.
  const std::string go = Path("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  const std::string command =
      "printf 'out \\001\\377\\n  two\\n'; printf 'err\\n' >&2; read line < " + go;
  std::string got_out, got_err;
  Error err;
  {
    StdioCapture capture;
    // The run takes its signals on this thread; the reader starts with them
    // blocked, so that it never takes one first.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread reader([&] {
      // The child cannot end before the FIFO is written, so these bytes came live.
      got_out = capture.ReadUntil(0, want_out.size());
      got_err = capture.ReadUntil(1, want_err.size());
      std::ofstream(go) << "go\n";
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    err = CommandContext(Context::Background(), command);
    reader.join();
    capture.Restore();
  }
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(got_out, want_out);
  EXPECT_EQ(got_err, want_err);
}

}  // namespace
}  // namespace common::shell
