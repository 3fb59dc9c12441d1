#include "git/diff.hpp"

#include <algorithm>
#include <limits>

#include <re2/re2.h>

#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

constexpr std::string_view kLogTarget = "talvek::git";
constexpr std::string_view kFileHeader = "diff --git ";

RE2::Options regex_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_dot_nl(false);
  return options;
}

// Old start, optional old count, new start, optional new count, at the start of a line. The digit
// class is Unicode's, so that a non-ASCII digit is captured and then refused by the conversion
// with a WARN.
const RE2& hunk_regex() {
  static const RE2 regex(R"(@@ -(\p{Nd}+)(?:,(\p{Nd}+))? \+(\p{Nd}+)(?:,(\p{Nd}+))? @@)", regex_options());
  return regex;
}

std::optional<std::string_view> group(const re2::StringPiece& piece) {
  if (piece.data() == nullptr) return std::nullopt;
  return std::string_view(piece.data(), piece.size());
}

// A C-style quoted string at the start of `text` ("caf\303\251.ts"), the way git quotes names
// with unusual bytes: the decoded name and how many bytes of `text` it took, quotes included.
struct Quoted {
  std::string name;
  std::size_t length = 0;
};

std::optional<Quoted> unquote_c_style(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return Quoted{std::move(out), i + 1};
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      default: {
        const auto octal = [&](std::size_t k, char top) { return k < text.size() && text[k] >= '0' && text[k] <= top; };
        if (!octal(i, '3') || !octal(i + 1, '7') || !octal(i + 2, '7')) return std::nullopt;
        out += static_cast<char>(((text[i] - '0') << 6) | ((text[i + 1] - '0') << 3) | (text[i + 2] - '0'));
        i += 2;
      }
    }
  }
  return std::nullopt;
}

// A whole name as git writes it after "rename from " and the like: quoted, or bare.
std::string name_of(std::string_view text) {
  if (std::optional<Quoted> quoted = unquote_c_style(text); quoted && quoted->length == text.size()) {
    return std::move(quoted->name);
  }
  return std::string(text);
}

// The name on a "--- " or "+++ " line without its side's prefix; nothing for /dev/null (and for a
// name without the prefix, which git with a/ and b/ never writes). Git ends a bare name that
// holds a space with a tab; a bare name never holds a tab itself (git quotes those).
struct SideName {
  std::optional<std::string> path;  // nothing: /dev/null
};

std::optional<SideName> side_name(std::string_view rest, std::string_view prefix) {
  if (rest.ends_with('\t')) rest.remove_suffix(1);
  if (rest == "/dev/null") return SideName{};
  std::string name = name_of(rest);
  if (!name.starts_with(prefix)) return std::nullopt;
  return SideName{name.substr(prefix.size())};
}

// The path of a header "a/X b/X" (either half possibly quoted), when both halves name the same
// file, as they do whenever git writes no rename or copy lines. Names that differ give the
// second half when the split is unambiguous.
std::optional<std::string> header_path(std::string_view rest) {
  if (std::optional<Quoted> first = unquote_c_style(rest)) {
    if (first->length >= rest.size() || rest[first->length] != ' ' || !first->name.starts_with("a/")) {
      return std::nullopt;
    }
    const std::string second = name_of(rest.substr(first->length + 1));
    if (!second.starts_with("b/")) return std::nullopt;
    return second.substr(2);
  }
  if (!rest.starts_with("a/")) return std::nullopt;
  if (rest.size() >= 5 && (rest.size() - 5) % 2 == 0) {
    const std::size_t n = (rest.size() - 5) / 2;
    const std::string_view a = rest.substr(2, n);
    if (rest.substr(n + 2, 3) == " b/" && rest.substr(n + 5) == a) return std::string(a);
  }
  if (const std::size_t quoted = rest.find(" \"b/"); quoted != std::string_view::npos) {
    if (std::optional<Quoted> second = unquote_c_style(rest.substr(quoted + 1));
        second && quoted + 1 + second->length == rest.size()) {
      return second->name.substr(2);
    }
  }
  const std::size_t split = rest.find(" b/");
  if (split == std::string_view::npos || rest.find(" b/", split + 1) != std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(split + 3));
}

// Appends `count` consecutive line numbers from `start`. Git writes one line of text per counted
// line, so a count beyond the text's length cannot come from git and is cut to that length
// rather than allocated; numbers stop at the largest u64.
void append_range(std::vector<std::uint64_t>& lines, std::uint64_t start, std::uint64_t count, std::size_t limit) {
  count = std::min<std::uint64_t>(count, limit);
  if (count == 0) return;
  count = std::min(count - 1, std::numeric_limits<std::uint64_t>::max() - start) + 1;
  for (std::uint64_t k = 0; k < count; ++k) lines.push_back(start + k);
}

// What one file's part of the diff says: its header lines and its hunks.
class FileRecord {
 public:
  explicit FileRecord(std::string_view header) : header_(header) {}

  // A line before the first hunk: the ---/+++ names and the extended header lines.
  void header_line(std::string_view line) {
    if (line.starts_with("--- ")) {
      old_side_ = side_name(line.substr(4), "a/");
    } else if (line.starts_with("+++ ")) {
      new_side_ = side_name(line.substr(4), "b/");
    } else if (line.starts_with("rename from ")) {
      source_ = name_of(line.substr(12));
      renamed_ = true;
    } else if (line.starts_with("copy from ")) {
      source_ = name_of(line.substr(10));
    } else if (line.starts_with("rename to ")) {
      destination_ = name_of(line.substr(10));
    } else if (line.starts_with("copy to ")) {
      destination_ = name_of(line.substr(8));
    } else if (line.starts_with("new file mode ")) {
      file_.kind = ChangeKind::Added;
    } else if (line.starts_with("deleted file mode ")) {
      file_.kind = ChangeKind::Deleted;
    } else if (line.starts_with("Binary files ") || line == "GIT binary patch") {
      binary_ = true;
    }
  }

  // A line that starts with "@@ ". `limit` bounds the counts (the length of the whole diff).
  void hunk_line(std::string_view line, std::size_t limit) {
    in_hunks_ = true;
    re2::StringPiece groups[5];
    if (!hunk_regex().Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::ANCHOR_START, groups,
                            5)) {
      return;
    }
    const std::optional<std::uint64_t> old_start = parse_hunk_field(group(groups[1]));
    const std::optional<std::uint64_t> new_start = parse_hunk_field(group(groups[3]));
    if (!old_start || !new_start) return;
    // Both sides of a hunk count: the new lines for what they hold at head, the old ones for
    // what they held at base (a declaration renamed or replaced in place is gone at head).
    const std::uint64_t new_count = parse_hunk_field(group(groups[4])).value_or(1);
    const std::uint64_t old_count = parse_hunk_field(group(groups[2])).value_or(1);
    append_range(file_.changed_lines, *new_start, new_count, limit);
    append_range(file_.deleted_lines, *old_start, old_count, limit);
  }

  bool in_hunks() const { return in_hunks_; }

  // The records of this file: itself, then the source of a rename. False when its names cannot
  // be read (it gives no record).
  bool finish(std::vector<ChangedFile>& files) && {
    std::optional<std::string> path = std::move(destination_);
    if (!path && new_side_ && new_side_->path) path = std::move(new_side_->path);
    if (!path && old_side_ && old_side_->path) path = std::move(old_side_->path);
    if (!path) path = header_path(header_);
    if (!path) {
      log::warn(kLogTarget, "Cannot read the file names of diff header: {}", debug_quoted(header_));
      return false;
    }
    file_.path = std::move(*path);
    if (old_side_ && !old_side_->path) file_.kind = ChangeKind::Added;
    if (new_side_ && !new_side_->path) file_.kind = ChangeKind::Deleted;
    // A rename's or copy's destination.
    const bool moved = source_.has_value();
    if (moved) file_.source = source_;

    if (file_.changed_lines.empty()) {
      if (moved) {
        file_.changed_lines.push_back(1);
      } else if (!file_.deleted_lines.empty()) {
        log::debug(kLogTarget, "Only deletion hunks for file: {}", file_.path);
      } else if (binary_) {
        log::debug(kLogTarget, "Binary file detected: {}", file_.path);
        file_.binary = true;
      } else {
        // A mode change, an empty file added or deleted: its owners are affected all the same.
        log::debug(kLogTarget, "No changed lines found for file: {}", file_.path);
      }
    }
    files.push_back(std::move(file_));
    if (renamed_ && source_) files.push_back(ChangedFile{.path = std::move(*source_), .kind = ChangeKind::Deleted});
    return true;
  }

 private:
  std::string_view header_;
  ChangedFile file_;
  std::optional<SideName> old_side_;
  std::optional<SideName> new_side_;
  std::optional<std::string> source_;
  std::optional<std::string> destination_;
  bool renamed_ = false;
  bool binary_ = false;
  bool in_hunks_ = false;
};

}  // namespace

std::optional<std::uint64_t> parse_hunk_field(std::optional<std::string_view> capture) {
  if (!capture) return std::nullopt;
  const std::string_view text = *capture;
  const char* error = nullptr;
  std::string_view digits = text;
  if (digits.empty()) {
    error = "cannot parse integer from empty string";
  } else if (digits == "+") {
    error = "invalid digit found in string";
  } else {
    if (digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') {
        error = "invalid digit found in string";
        break;
      }
      if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(c - '0')) / 10) {
        error = "number too large to fit in target type";
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (error == nullptr) return value;
  }
  log::warn(kLogTarget, "Failed to parse hunk field '{}': {}", text, error);
  return std::nullopt;
}

std::vector<ChangedFile> parse_diff(std::string_view text, std::size_t* unnamed) {
  std::vector<ChangedFile> files;
  std::size_t skipped = 0;
  std::optional<FileRecord> current;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Every line of a hunk's body starts with '+', '-', ' ' or '\', so neither a file header nor
    // a hunk header can come from a file's content.
    if (line.starts_with(kFileHeader)) {
      if (current && !std::move(*current).finish(files)) ++skipped;
      current.emplace(line.substr(kFileHeader.size()));
    } else if (!current) {
      continue;
    } else if (line.starts_with("@@ ")) {
      current->hunk_line(line, text.size());
    } else if (!current->in_hunks()) {
      current->header_line(line);
    }
  }
  if (current && !std::move(*current).finish(files)) ++skipped;
  if (unnamed != nullptr) *unnamed = skipped;
  return files;
}

}  // namespace talvek
