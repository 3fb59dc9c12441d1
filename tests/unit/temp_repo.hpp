// A temporary git repository with its own user directories, and a way to run git (or any
// program) from an argument vector without a shell.
//
// Layout under one TempDir: `repo/` (the work tree, `git init -b main`), `home/` ($HOME) and
// `xdg/` ($XDG_CONFIG_HOME). git runs with exactly that environment plus PATH, a fixed identity
// and no system configuration, so the machine's own git settings never leak into a test.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

extern char** environ;

namespace talvek::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;
  std::string err;
};

namespace detail {
inline std::string read_back(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}
inline int anonymous_file() {
  char name[] = "/tmp/talvek-out-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::unlink(name);
  return fd;
}
}  // namespace detail

// Runs `argv` (argv[0] looked up in PATH) in `cwd` with exactly `env` ("NAME=value" items);
// stdin is /dev/null, stdout and stderr are collected through unlinked temp files.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::vector<std::string>& env) {
  ProcessResult result;
  const int out_fd = detail::anonymous_file();
  const int err_fd = detail::anonymous_file();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  }
  result.out = detail::read_back(out_fd);
  result.err = detail::read_back(err_fd);
  return result;
}

// Sets (or, with nullopt, unsets) an environment variable of this process for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class TempRepo {
 public:
  // With `init` false, `repo/` is a plain directory.
  explicit TempRepo(bool init = true) {
    for (const char* sub : {"home", "xdg", "repo"}) std::filesystem::create_directories(dir_.path(sub));
    if (init) git({"init", "-q", "-b", "main"});
  }

  const std::string& base() const { return dir_.path(); }
  std::string root() const { return dir_.path("repo"); }
  std::string home() const { return dir_.path("home"); }
  std::string xdg() const { return dir_.path("xdg"); }
  std::string path(const std::string& rel) const { return dir_.path("repo/" + rel); }

  // Writes a file below the base directory: "repo/...", "home/...", "xdg/...".
  void write_base(const std::string& rel, const std::string& content) const { dir_.write(rel, content); }
  // Writes files of the work tree.
  void write(std::initializer_list<std::pair<std::string, std::string>> files) const {
    for (const auto& [rel, content] : files) dir_.write("repo/" + rel, content);
  }

  std::vector<std::string> git_environment() const {
    std::vector<std::string> env = {
        "HOME=" + home(),
        "XDG_CONFIG_HOME=" + xdg(),
        "GIT_CONFIG_NOSYSTEM=1",
        "GIT_AUTHOR_NAME=Test",
        "GIT_AUTHOR_EMAIL=test@example.com",
        "GIT_COMMITTER_NAME=Test",
        "GIT_COMMITTER_EMAIL=test@example.com",
        "LC_ALL=C",
    };
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
  }

  // Runs git in the work tree (or `rel` below it); a failure is a test failure.
  ProcessResult git(const std::vector<std::string>& args, const std::string& rel = "") const {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult result = run_process(argv, rel.empty() ? root() : path(rel), git_environment());
    EXPECT_EQ(result.exit_code, 0) << "git " << ::testing::PrintToString(args) << ": " << result.err;
    return result;
  }

  // Adds the paths and commits them.
  void commit(const std::vector<std::string>& paths, const std::string& message = "commit") const {
    std::vector<std::string> add = {"add", "--"};
    add.insert(add.end(), paths.begin(), paths.end());
    git(add);
    git({"commit", "-q", "-m", message});
  }

  // This process's HOME and XDG_CONFIG_HOME pointed at the fixture's, for code that reads them.
  struct UserDirsScope {
    ScopedEnv home;
    ScopedEnv xdg;
  };
  UserDirsScope use_user_dirs() const { return {{"HOME", home()}, {"XDG_CONFIG_HOME", xdg()}}; }

 private:
  TempDir dir_;
};

}  // namespace talvek::testing
