#include "git/diff.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <re2/re2.h>

#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

constexpr std::string_view kLogTarget = "talvek::git";
constexpr std::string_view kChunkSeparator = "diff --git";

RE2::Options regex_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_dot_nl(false);
  return options;
}

// A double quote or a Unicode white-space character, then the side's prefix. The capture between
// them is greedy and stays on one line.
const RE2& file_regex() {
  static const RE2 regex(
      "(?:[\"\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]a/)"
      "(.*)"
      "(?:[\"\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]b/)",
      regex_options());
  return regex;
}

// Old start, optional old count, new start, optional new count. The digit class is Unicode's, so
// that a non-ASCII digit is captured and then refused by the conversion with a WARN.
const RE2& hunk_regex() {
  static const RE2 regex(R"(@@ -(\p{Nd}+)(?:,(\p{Nd}+))? \+(\p{Nd}+)(?:,(\p{Nd}+))? @@)", regex_options());
  return regex;
}

std::string_view view_of(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }


// The chunk with every byte outside well-formed UTF-8 replaced by 0x01, byte for byte, so that
// the file regex's `.` runs over such bytes as over any other character of a name; offsets into
// the copy are offsets into the chunk.
std::string with_invalid_bytes_masked(std::string_view chunk, std::size_t first_invalid) {
  std::string copy(chunk);
  for (std::size_t i = first_invalid; i < copy.size();) {
    const std::size_t length = utf8_sequence_length(copy, i);
    if (length == 0) {
      copy[i] = '\x01';
      ++i;
    } else {
      i += length;
    }
  }
  return copy;
}

// Decodes the C-style quoted string at the start of `text` ("caf\303\251.ts"), the way git quotes
// names with unusual bytes. Nothing when `text` does not start with a well-formed one.
std::optional<std::string> unquote_c_style(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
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

std::string without_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '"') out += c;
  }
  return out;
}

// A name after "rename from ", "rename to " or "copy to ": decoded when git quoted it, else as
// the line has it (unquoted names never hold escapes).
std::string name_of_line(std::string_view rest, bool delete_quotes) {
  const std::string_view trimmed = trim_white_space(rest);
  if (std::optional<std::string> decoded = unquote_c_style(trimmed)) return std::move(*decoded);
  if (!delete_quotes) return std::string(trimmed);
  return std::string(trim_white_space(without_quotes(rest)));
}

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// The path of the chunk's header line, or nothing when the file regex does not match.
std::optional<std::string> header_path(std::string_view chunk) {
  std::string masked;
  std::string_view searched = chunk;
  if (const std::size_t invalid = first_invalid_utf8(chunk); invalid != std::string_view::npos) {
    masked = with_invalid_bytes_masked(chunk, invalid);
    searched = masked;
  }
  re2::StringPiece groups[2];
  if (!file_regex().Match(re2::StringPiece(searched.data(), searched.size()), 0, searched.size(), RE2::UNANCHORED,
                          groups, 2)) {
    return std::nullopt;
  }
  const std::size_t match_start = static_cast<std::size_t>(groups[0].data() - searched.data());
  const std::size_t capture_start = static_cast<std::size_t>(groups[1].data() - searched.data());
  // Git quoted the name: the quoted string itself says where it ends, escaped quotes included.
  if (chunk[match_start] == '"') {
    if (std::optional<std::string> decoded = unquote_c_style(chunk.substr(match_start));
        decoded && decoded->starts_with("a/")) {
      return decoded->substr(2);
    }
  }
  const std::string capture = without_quotes(chunk.substr(capture_start, groups[1].size()));
  return std::string(trim_white_space(capture));
}

// What the chunk's lines say, first occurrence of each.
struct ChunkLines {
  std::optional<std::string_view> destination;  // text of the first "rename to "/"copy to " line
  std::optional<std::string_view> source;       // text after "rename from " of the first such line
  std::optional<std::string_view> copy_source;  // text after "copy from " of the first such line
  bool binary = false;                          // some line starts with "Binary files"
  bool added = false;                           // a "new file mode" line
  bool deleted = false;                         // a "deleted file mode" line
};

ChunkLines scan_lines(std::string_view chunk) {
  ChunkLines lines;
  std::size_t start = 0;
  while (start <= chunk.size()) {
    std::size_t end = chunk.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = chunk.size();
    std::string_view line = chunk.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!lines.destination && (line.starts_with("rename to ") || line.starts_with("copy to "))) {
      lines.destination = line;
    } else if (!lines.source && line.starts_with("rename from ")) {
      lines.source = line.substr(std::string_view("rename from ").size());
    } else if (!lines.copy_source && line.starts_with("copy from ")) {
      lines.copy_source = line.substr(std::string_view("copy from ").size());
    } else if (!lines.binary && line.starts_with("Binary files")) {
      lines.binary = true;
    } else if (line.starts_with("new file mode ")) {
      lines.added = true;
    } else if (line.starts_with("deleted file mode ")) {
      lines.deleted = true;
    }
    if (last) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::string_view> group(const re2::StringPiece& piece) {
  if (piece.data() == nullptr) return std::nullopt;
  return view_of(piece);
}

// Appends `count` consecutive line numbers from `start`. Git writes one line of text per counted
// line, so a count beyond the chunk's length cannot come from git and is cut to that length
// rather than allocated; numbers stop at the largest u64.
void append_range(std::vector<std::uint64_t>& lines, std::uint64_t start, std::uint64_t count, std::size_t limit) {
  count = std::min<std::uint64_t>(count, limit);
  if (count == 0) return;
  count = std::min(count - 1, std::numeric_limits<std::uint64_t>::max() - start) + 1;
  for (std::uint64_t k = 0; k < count; ++k) lines.push_back(start + k);
}

void parse_chunk(std::string_view chunk, std::vector<ChangedFile>& files) {
  std::optional<std::string> header = header_path(chunk);
  if (!header) return;
  ChangedFile file{.path = std::move(*header)};

  const ChunkLines lines = scan_lines(chunk);
  bool renamed = false;
  if (lines.destination) {
    const std::string_view rest = strip_repeated(strip_repeated(*lines.destination, "rename to "), "copy to ");
    file.path = name_of_line(rest, false);
    renamed = true;
  }
  std::optional<std::string> old_path;
  if (lines.source) old_path = name_of_line(*lines.source, true);
  if (old_path) file.source = *old_path;
  else if (lines.copy_source) file.source = name_of_line(*lines.copy_source, true);
  if (lines.added) file.kind = ChangeKind::Added;
  if (lines.deleted) file.kind = ChangeKind::Deleted;

  re2::StringPiece groups[5];
  const re2::StringPiece whole(chunk.data(), chunk.size());
  std::size_t position = 0;
  while (position <= chunk.size() &&
         hunk_regex().Match(whole, position, chunk.size(), RE2::UNANCHORED, groups, 5)) {
    position = static_cast<std::size_t>(groups[0].data() + groups[0].size() - chunk.data());
    const std::optional<std::uint64_t> old_start = parse_hunk_field(group(groups[1]));
    const std::optional<std::uint64_t> new_start = parse_hunk_field(group(groups[3]));
    if (!old_start || !new_start) continue;
    // Both sides of a hunk count: the new lines for what they hold at head, the old ones for
    // what they held at base (a declaration renamed or replaced in place is gone at head).
    const std::uint64_t new_count = parse_hunk_field(group(groups[4])).value_or(1);
    const std::uint64_t old_count = parse_hunk_field(group(groups[2])).value_or(1);
    append_range(file.changed_lines, *new_start, new_count, chunk.size());
    append_range(file.deleted_lines, *old_start, old_count, chunk.size());
  }

  if (file.changed_lines.empty()) {
    if (renamed) {
      file.changed_lines.push_back(1);
    } else if (file.deleted_lines.empty()) {
      if (!lines.binary) {
        log::debug(kLogTarget, "No changed lines found for file: {}", file.path);
        return;
      }
      log::debug(kLogTarget, "Binary file detected: {}", file.path);
    } else {
      log::debug(kLogTarget, "Only deletion hunks for file: {}", file.path);
    }
  }
  files.push_back(std::move(file));
  if (old_path) files.push_back(ChangedFile{.path = std::move(*old_path), .kind = ChangeKind::Deleted});
}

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

std::vector<ChangedFile> parse_diff(std::string_view text) {
  std::vector<ChangedFile> files;
  std::size_t start = 0;
  while (true) {
    const std::size_t next = text.find(kChunkSeparator, start);
    parse_chunk(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start), files);
    if (next == std::string_view::npos) break;
    start = next + kChunkSeparator.size();
  }
  return files;
}

}  // namespace talvek
