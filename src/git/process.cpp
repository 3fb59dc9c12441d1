#include "git/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/cancel.hpp"
#include "support/environment.hpp"

namespace talvek {

namespace {

std::error_code errno_code(int errnum) { return std::error_code(errnum, std::generic_category()); }

// A descriptor closed when it goes out of scope (or earlier, through close()).
class OwnedFd {
 public:
  OwnedFd() = default;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { close(); }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

// Both ends close-on-exec, so that a child started concurrently by another thread never holds
// them; posix_spawn's dup2 onto 1 and 2 clears the flag on the copies this child keeps.
std::error_code open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_code(errno);
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const std::string& cwd, int out_fd, int err_fd) {
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2)) return rc;
    if (int rc = ::posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str())) return rc;
    // The child starts with no blocked signals and with SIGPIPE at its default action: a host
    // such as Node.js ignores SIGPIPE, and an ignored disposition would survive the exec.
    sigset_t none;
    sigset_t pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &pipe_only)) return rc;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads both descriptors until each reports end of file. Returns the first read error, if any
// (the descriptors are closed either way). Under a cancel flag it looks at the flag every 20 ms,
// and once it is set stops reading with operation_canceled (the caller kills the child).
std::error_code drain(OwnedFd& out_fd, OwnedFd& err_fd, std::string& out, std::string& err) {
  const CancelFlag* const cancel = current_cancel_flag();
  char buffer[1 << 16];
  std::array<OwnedFd*, 2> owned = {&out_fd, &err_fd};
  std::array<std::string*, 2> sinks = {&out, &err};
  std::array<pollfd, 2> polled = {pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::error_code failure;
  int open = 2;
  while (open > 0) {
    const int ready = ::poll(polled.data(), polled.size(), cancel != nullptr ? 20 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno_code(errno);
      break;
    }
    if (cancel_requested(cancel)) {
      failure = std::make_error_code(std::errc::operation_canceled);
      break;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0 && !failure) failure = errno_code(errno);
      owned[i]->close();
      polled[i].fd = -1;  // poll skips negative descriptors
      --open;
    }
    if (failure) break;
  }
  // Closing before the wait lets a child still writing fail on a broken pipe instead of hanging.
  out_fd.close();
  err_fd.close();
  return failure;
}

// The program file `name` stands for: itself when it holds a slash, else the first executable
// regular file of that name in a directory of `path` (glibc's default path when unset). Only
// absolute directories count: an empty or relative entry of PATH would make a file of whatever
// directory we run in (a repository's own `git`) the program.
std::optional<std::string> program_file(const std::string& name, std::optional<std::string_view> path) {
  if (name.find('/') != std::string::npos) return name;
  const std::string_view dirs = path.value_or("/bin:/usr/bin");
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    const std::string_view dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<ProcessOutput, std::error_code> run_program(const std::vector<std::string>& argv,
                                                          const std::string& cwd) {
  if (argv.empty()) return std::unexpected(errno_code(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    if (arg.find('\0') != std::string::npos) return std::unexpected(errno_code(EINVAL));
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  if (cwd.find('\0') != std::string::npos) return std::unexpected(errno_code(EINVAL));

  // The environment handed over for the call, never the live one (see support/environment.hpp).
  const std::shared_ptr<const Environment> environment = current_environment();
  std::vector<std::string> entries = environment->for_child();
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::optional<std::string> program = program_file(argv[0], environment->get("PATH"));
  if (!program) return std::unexpected(errno_code(ENOENT));

  Pipe out_pipe;
  Pipe err_pipe;
  if (std::error_code ec = open_pipe(out_pipe)) return std::unexpected(ec);
  if (std::error_code ec = open_pipe(err_pipe)) return std::unexpected(ec);

  pid_t pid = 0;
  {
    SpawnSetup setup;
    if (int rc = setup.prepare(cwd, out_pipe.write.get(), err_pipe.write.get())) {
      return std::unexpected(errno_code(rc));
    }
    // glibc reports a failed chdir or exec in the child as this return value.
    if (int rc = ::posix_spawn(&pid, program->c_str(), setup.actions(), setup.attr(), args.data(), envp.data())) {
      return std::unexpected(errno_code(rc));
    }
  }
  out_pipe.write.close();
  err_pipe.write.close();

  ProcessOutput output;
  const std::error_code read_failure = drain(out_pipe.read, err_pipe.read, output.out, output.err);

  // A cancelled call does not wait for the child to finish its work.
  if (read_failure == std::errc::operation_canceled) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_code(errno));
  }
  if (read_failure) return std::unexpected(read_failure);
  if (WIFEXITED(status)) {
    output.exit_status = WEXITSTATUS(status);
    output.success = output.exit_status == 0;
  }
  return output;
}

}  // namespace talvek
