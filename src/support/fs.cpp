#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace talvek {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A path with an embedded NUL cannot name a file: the system calls would see only its start.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

Result<std::string> read_fd(int fd, std::size_t limit, const std::string& path) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(AffectedError::io_errno(errno));
  if (S_ISDIR(st.st_mode)) return unexpected(AffectedError::io_errno(EISDIR));
  // A FIFO or a device could block for ever or never end.
  if (!S_ISREG(st.st_mode)) return unexpected(AffectedError::other(fmt::format("{} is not a regular file", path)));
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return unexpected(AffectedError::other(fmt::format("{} is larger than {} bytes", path, limit)));
  }
  // Read straight into the string, sized as the file is, and on while the file grows.
  std::size_t size = 0;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (size == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(AffectedError::io_errno(errno));
    }
    size += static_cast<std::size_t>(n);
    if (size > limit) return unexpected(AffectedError::other(fmt::format("{} is larger than {} bytes", path, limit)));
  }
  out.resize(size);
  return out;
}

std::int64_t nanos_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

Result<std::string> read_file_limited(const std::string& path, std::size_t limit) {
  if (has_nul(path)) return unexpected(AffectedError::io_errno(EINVAL));
  // O_NONBLOCK keeps the open itself from waiting on a FIFO; read_fd refuses what is not a file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(AffectedError::io_errno(errno));
  FdCloser closer{fd};
  return read_fd(fd, limit, path);
}

Result<std::string> read_file(const std::string& path) { return read_file_limited(path, kMaxWholeFileBytes); }

Result<std::string> read_file_and_change_time(const std::string& path, std::int64_t& changed_nanos, std::size_t limit) {
  changed_nanos = 0;
  if (has_nul(path)) return unexpected(AffectedError::io_errno(EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(AffectedError::io_errno(errno));
  FdCloser closer{fd};
  Result<std::string> text = read_fd(fd, limit, path);
  struct stat st {};
  if (text && ::fstat(fd, &st) == 0) changed_nanos = std::max(nanos_of(st.st_mtim), nanos_of(st.st_ctim));
  return text;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> canonicalize(const std::string& path) {
  if (has_nul(path)) return unexpected(AffectedError::io_errno(EINVAL));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return unexpected(AffectedError::io_errno(errno));
  return std::string(resolved.get());
}

Result<std::string> canonical_directory(const std::string& path) {
  TALVEK_TRY(std::string resolved, canonicalize(path));
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return unexpected(AffectedError::io_errno(errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(AffectedError::io_errno(ENOTDIR));
  return resolved;
}

}  // namespace talvek
