// Thin, non-throwing file-system calls used across the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace talvek {

// Every function here treats a path with an embedded NUL byte as naming nothing (EINVAL).

// What read_file reads at most: no configuration file, manifest or kept state comes near it, and a
// hostile repository's sparse file of a terabyte must not make us allocate, or read, as much.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{256} << 20;

// The whole file as bytes; an Io error carries errno (EISDIR for a directory). Anything else that
// is not a regular file (a FIFO, a device) is an Other error "{path} is not a regular file", and a
// file over kMaxWholeFileBytes the Other error of read_file_limited.
[[nodiscard]] Result<std::string> read_file(const std::string& path);

// The file as bytes when it has at most `limit` bytes; a larger file is an Other error
// "{path} is larger than {limit} bytes" (the path as given).
[[nodiscard]] Result<std::string> read_file_limited(const std::string& path, std::size_t limit);

// read_file, and when the file last changed, by the realtime clock in nanoseconds: the later of
// its content's and its inode's change times as they stand after the read (0 when unknown), so
// that a change during the read shows.
[[nodiscard]] Result<std::string> read_file_and_change_time(const std::string& path, std::int64_t& changed_nanos,
                                                            std::size_t limit = static_cast<std::size_t>(-1));

// Any kind of entry exists at the path (symbolic links followed; a broken link counts as absent).
bool path_exists(const std::string& path);

// A regular file is at the path (symbolic links followed).
bool is_regular_file(const std::string& path);

// A directory is at the path (symbolic links followed).
bool is_directory(const std::string& path);

// The canonical absolute path (symbolic links resolved); relative paths start at the current directory.
[[nodiscard]] Result<std::string> canonicalize(const std::string& path);
// canonicalize, for a directory: anything else (a file, a device) is the Io error ENOTDIR.
[[nodiscard]] Result<std::string> canonical_directory(const std::string& path);

}  // namespace talvek
