// The unified diff parser: `git diff --unified=0` text into the list of changed files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvek {

// What happened to a changed file's path between the two sides.
enum class ChangeKind {
  Modified,  // the path exists on both sides (a rename's or copy's destination too: see `source`)
  Added,     // only at head (or in the working tree)
  Deleted,   // only at base: a deleted file, or the source of a rename
};

// One changed file. `path` is relative to the workspace root (the destination of a rename or
// copy) and may hold bytes that are not UTF-8 when git quoted them in the diff.
struct ChangedFile {
  std::string path;
  std::vector<std::uint64_t> changed_lines;  // 1-based, new version, hunks that add or replace lines
  std::vector<std::uint64_t> deleted_lines;  // 1-based, base version, hunks that delete or replace lines
  ChangeKind kind = ChangeKind::Modified;
  std::optional<std::string> source;  // a rename's or copy's destination: the path it came from
  bool binary = false;                 // git gave no lines: "Binary files ... differ"
  bool operator==(const ChangedFile&) const = default;
};

// Reads the files of the diff in order (each starts at a line "diff --git "). Never
// fails; unreadable parts are skipped with records at target "talvek::git". With `unnamed`, it is
// set to the number of files whose names could not be read (they give no record).
std::vector<ChangedFile> parse_diff(std::string_view text, std::size_t* unnamed = nullptr);

// One captured hunk number as an unsigned 64-bit decimal (an optional leading "+"). Nothing when
// the capture did not take part in the match (silently) or does not parse (with a WARN).
std::optional<std::uint64_t> parse_hunk_field(std::optional<std::string_view> capture);


}  // namespace talvek
