/*
 * Runs small real programs such as sh, cat and ls through run_program and checks what comes back:
 * both output streams, the success flag, the exit status, or the error that kept the program from
 * starting. The tests that expect a start go through run_ok, which turns a failed start into a
 * recorded test failure and an empty result. The tests of failed starts and of concurrent calls
 * use run_program directly, since they look at the returned error or error state themselves.
 */
#include "git/process.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "temp_repo.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using testing::ScopedEnv;
using testing::TempDir;

ProcessOutput run_ok(const std::vector<std::string>& argv, const std::string& cwd = "/") {
  auto output = run_program(argv, cwd);
  // ASSERT macros need a function that returns void, so the failure is only recorded here and the
  // caller goes on with an empty result. The message is chosen first because error() may be read
  // only when there is no value.
  EXPECT_TRUE(output) << (output ? "" : output.error().message());
  return output ? std::move(*output) : ProcessOutput{};
}

// The child writes to stderr, then a lot to stdout, then to stderr again: a reader that drains one
// stream before the other fills a pipe and waits forever.
TEST(RunProgramTest, CollectsLargeOutputOnBothStreamsAtOnce) {
  const ProcessOutput output = run_ok(
      {"sh", "-c",
       "head -c 5000000 /dev/zero | tr '\\0' e >&2; head -c 50000000 /dev/zero | tr '\\0' o; printf END >&2"});
  EXPECT_TRUE(output.success);
  ASSERT_EQ(output.out.size(), 50'000'000u);
  EXPECT_EQ(std::count(output.out.begin(), output.out.end(), 'o'), 50'000'000);
  // The 5,000,000 letters written before the stdout burst plus the three of END written after it.
  ASSERT_EQ(output.err.size(), 5'000'003u);
  EXPECT_EQ(std::count(output.err.begin(), output.err.end(), 'e'), 5'000'000);
  EXPECT_TRUE(output.err.ends_with("END"));
}

// cat copies its input until end of file, so the call returns only if the child's stdin is already
// at its end. An inherited terminal or open pipe could keep it waiting.
TEST(RunProgramTest, StdinIsAtEndOfFile) {
  const ProcessOutput output = run_ok({"cat"});
  EXPECT_TRUE(output.success);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
}

TEST(RunProgramTest, OnlyANormalExitWithStatusZeroIsSuccess) {
  struct Case {
    std::vector<std::string> argv;
    bool success;
    // The child's own code after a normal exit, such as 0 or 3, and -1 when a signal ended it.
    int exit_status;
  };
  const std::vector<Case> cases = {
      {{"true"}, true, 0},
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, false, 3},
      {{"sh", "-c", "kill -9 $$"}, false, -1},
      {{"sh", "-c", "kill -TERM $$"}, false, -1},
      // The child's SIGPIPE is at its default action even though this process ignores it (as
      // Node.js does).
      {{"sh", "-c", "kill -PIPE $$"}, false, -1},
  };
  struct sigaction ignore = {};
  struct sigaction previous = {};
  // An ignored signal stays ignored across exec. If the child did not reset it, kill -PIPE would
  // do nothing and sh would exit normally with 0.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // The checks in this loop are EXPECTs, so a failed case does not return early and the old
  // SIGPIPE action is still put back below.
  for (const Case& c : cases) {
    const ProcessOutput output = run_ok(c.argv);
    EXPECT_EQ(output.success, c.success) << c.argv.back();
    EXPECT_EQ(output.exit_status, c.exit_status) << c.argv.back();
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  const ProcessOutput output = run_ok({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(output.out, "out\n");
  EXPECT_EQ(output.err, "err\n");
}

TEST(RunProgramTest, RunsInTheGivenDirectoryWithThisProcessEnvironment) {
  TempDir dir;
  const ScopedEnv probe("TALVEK_PROCESS_PROBE", "a b\nc");
  // After sh -c, the word that follows the script becomes $0. pwd ends its line itself, while
  // printf %s adds no newline, so the expected text ends with the bare value.
  const ProcessOutput output = run_ok({"sh", "-c", "pwd; printf %s \"$TALVEK_PROCESS_PROBE\"", "arg0"}, dir.path());
  EXPECT_EQ(output.out, dir.path() + "\na b\nc");
  // Arguments are passed as they are, with no shell in between.
  EXPECT_EQ(run_ok({"printf", "[%s]", "$HOME", "*", "a b"}).out, "[$HOME][*][a b]");
}

TEST(RunProgramTest, ReportsWhyTheProgramCouldNotStart) {
  TempDir dir({{"not-executable", "#!/bin/sh\n"}});
  struct Case {
    std::vector<std::string> argv;
    std::string cwd;
    int errnum;
  };
  // A missing program and a missing working directory both give ENOENT. An argument with a NUL
  // inside, which a C string would cut to "a", gives EINVAL, as does an empty argv.
  const std::vector<Case> cases = {
      {{"talvek-no-such-program"}, "/", ENOENT},
      {{"true"}, dir.path("missing"), ENOENT},
      {{"./not-executable"}, dir.path(), EACCES},
      {{"printf", std::string("a\0b", 3)}, "/", EINVAL},
      {{}, "/", EINVAL},
  };
  for (const Case& c : cases) {
    auto output = run_program(c.argv, c.cwd);
    ASSERT_FALSE(output) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(output.error().value(), c.errnum) << ::testing::PrintToString(c.argv);
  }
}

// Descriptors of this process that any child inherits (not close-on-exec).
std::set<int> inheritable_descriptors() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
  }
  return fds;
}

TEST(RunProgramTest, TheChildHoldsNoDescriptorOfTheCallButItsStandardStreams) {
  // Taken before the call, so that descriptors the test runner already passes on to children are
  // not counted against run_program.
  const std::set<int> inherited = inheritable_descriptors();
  // ls lists its own open descriptors; the one it reads the listing through points at .../fd.
  const ProcessOutput output = run_ok({"ls", "-ln", "/proc/self/fd"});
  std::istringstream lines(output.out);
  std::vector<std::string> own;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // For a line ending in "10:00 1 -> pipe:[42]", the backward search stops at the space before
    // 1, which gives fd 1 and target pipe:[42].
    const std::size_t name = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(name, arrow - name));
    const std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    if (fd > 2 && inherited.contains(fd)) continue;
    // A pipe's target holds a number that changes from run to run, so only the word pipe is kept.
    own.push_back(std::to_string(fd) + (target.starts_with("pipe:") ? " pipe" : " " + target));
  }
  EXPECT_THAT(own, ElementsAre("0 /dev/null", "1 pipe", "2 pipe")) << output.out;
}

TEST(RunProgramTest, ConcurrentCallsEachGetTheirOwnOutput) {
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches just its own element, so no lock is
  // needed. The results are read after the joins.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 10; ++i) {
        // Unique to thread and round, for example "3-7", so output that strays from another call
        // shows up as a mismatch.
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        auto output = run_program({"sh", "-c", "printf %s \"$0\"; printf %s \"$0\" >&2", word}, "/");
        if (!output || output->out != word || output->err != word || !output->success) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(wrong, ::testing::Each(0));
}

}  // namespace
}  // namespace talvek
