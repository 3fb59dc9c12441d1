// Finding the lockfile and reading it, and the yarn manifests, in the working tree and from git.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "git/process.hpp"
#include "lockfile/lockfile.hpp"
#include "support/fs.hpp"
#include "support/glob.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace talvek::lockfile {

namespace {

constexpr LockfileKind kDetectionOrder[] = {LockfileKind::Npm, LockfileKind::Yarn, LockfileKind::Pnpm,
                                            LockfileKind::Bun};

AffectedError failure(std::string text) { return AffectedError::other(std::move(text)); }

// The text of an error from support/fs: the system's message for an input/output error.
std::string fs_error_text(const AffectedError& error) {
  return error.kind() == ErrorKind::Io ? os_error_text(error.code()) : error.display();
}

// The size of the file at `path` (symbolic links followed).
std::expected<std::uint64_t, std::error_code> file_size(const std::string& path) {
  if (path.find('\0') != std::string::npos) return unexpected(std::error_code(EINVAL, std::generic_category()));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(std::error_code(errno, std::generic_category()));
  return static_cast<std::uint64_t>(st.st_size);
}

// Why `bytes` is not UTF-8, worded by the length of the bad sequence and where it starts:
// "invalid utf-8 sequence of 1 bytes from index 5", or "incomplete utf-8 byte sequence from
// index 5" when the input ends inside a sequence that was well-formed so far.
std::string utf8_error_text(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t width = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  }
  std::size_t good = 1;  // bytes of the sequence that were acceptable so far
  if (width != 0) {
    for (; good < width; ++good) {
      if (at + good >= bytes.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", at);
      const unsigned char next = byte(at + good);
      const unsigned char low = good == 1 ? second_low : 0x80;
      const unsigned char high = good == 1 ? second_high : 0xBF;
      if (next < low || next > high) break;
    }
  }
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, at);
}

// An unsigned 64-bit decimal number with an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Runs `git <args>` in the workspace root; `command` names it in the message of a start failure.
Result<ProcessOutput> run_git(const std::string& root, std::string_view command, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  std::expected<ProcessOutput, std::error_code> output = run_program(args, root);
  if (!output) {
    return unexpected(failure(fmt::format("Failed to execute git {}: {}", command, os_error_text(output.error()))));
  }
  return std::move(*output);
}

// What git prints when the revision lacks the path. When the working tree holds the path (a
// lockfile added since the revision), git says "path 'x' exists on disk, but not in 'rev'".
bool names_missing_object(std::string_view err) {
  for (const std::string_view sign :
       {"Not a valid object name", "does not exist", "bad file", "exists on disk, but not in"}) {
    if (err.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

// The end of every warning about a manifest that was skipped.
constexpr std::string_view kUnknownDependencies =
    "the dependencies it declares are unknown, so every package that a lockfile change reaches counts as a direct "
    "dependency";

// Where the manifests of one side come from, and where the warnings about them go.
struct ManifestSide {
  std::string where;  // "in the working tree", "at the base revision", "at {revision}"
  std::vector<std::string>& texts;
  std::vector<std::string>& warnings;

  void skipped(std::string_view path, std::string_view reason) {
    warnings.push_back(fmt::format("Skipped {} {} ({}): {}", path, where, reason, kUnknownDependencies));
  }

  // Appends `text`, with a warning when it is not a JSON object (it then declares nothing).
  void add(std::string_view path, std::string text) {
    TextResult<JsonDocument> document = JsonDocument::parse(text);
    if (!document || !document->root().is_object()) skipped(path, "not a JSON object");
    texts.push_back(std::move(text));
  }

  void skipped_pattern(std::string_view pattern) {
    warnings.push_back(fmt::format(
        "Skipped the workspace pattern {} of package.json {} (not a valid glob): the members it names are unknown, so "
        "every package that a lockfile change reaches counts as a direct dependency",
        debug_quoted(pattern), where));
  }
};

// A working-tree package.json, or why it cannot be read: above the manifest limit, unreadable
// or not UTF-8.
std::expected<std::string, std::string> read_manifest(const std::string& path) {
  Result<std::string> text = read_file_limited(path, kManifestSizeLimit);
  if (!text) {
    if (text.error().kind() == ErrorKind::Io) return unexpected(os_error_text(text.error().code()));
    return unexpected(fmt::format("larger than {} MiB", kManifestSizeLimit / 1048576));
  }
  if (!is_valid_utf8(*text)) return unexpected(std::string("not UTF-8"));
  return std::move(*text);
}

// `path` relative to `root` when it lies below it, else as it is.
std::string_view relative_to(const std::string& root, std::string_view path) {
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return path;
}

// The workspace patterns of a root package.json: "workspaces" as an array, else the "packages"
// array of a "workspaces" object; string elements only. Text that is not JSON has none.
std::vector<std::string> workspace_patterns(std::string_view manifest) {
  std::vector<std::string> patterns;
  TextResult<JsonDocument> document = JsonDocument::parse(manifest);
  if (!document || !document->root().is_object()) return patterns;
  // A JSON object read into a map keeps the last of several members with one key.
  std::optional<simdjson::dom::element> workspaces =
      json_find_last(document->root().get_object().value_unsafe(), "workspaces");
  if (!workspaces) return patterns;
  std::optional<simdjson::dom::element> list;
  if (workspaces->is_array()) {
    list = workspaces;
  } else if (workspaces->is_object()) {
    list = json_find_last(workspaces->get_object().value_unsafe(), "packages");
  }
  if (!list || !list->is_array()) return patterns;
  const simdjson::dom::array elements = list->get_array().value_unsafe();
  for (simdjson::dom::element element : elements) {
    if (element.is_string()) patterns.emplace_back(element.get_string().value_unsafe());
  }
  return patterns;
}

bool is_glob_component(std::string_view component) {
  return component.find_first_of("*?[{\\") != std::string_view::npos;
}

// The names in a directory ("" is "/") other than "." and "..", in byte order; empty when it
// cannot be read.
std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(handle);
  std::ranges::sort(names);
  return names;
}

// The directories below `dir` ("" for "/") whose paths relative to the walk's start (`rel` being
// `dir`'s) `glob` matches: depth first in byte order, a directory before its contents, at most
// `depth_left` levels down. Symbolic links are followed; `ancestors` (device, inode) keeps a
// link from leading the walk round in a circle.
void collect_matching_directories(const std::string& dir, const std::string& rel, const Glob& glob,
                                  std::size_t depth_left, std::set<std::pair<dev_t, ino_t>>& ancestors,
                                  std::vector<std::string>& out) {
  for (const std::string& name : sorted_entries(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string entry_rel = rel.empty() ? name : rel + "/" + name;
    if (glob.matches(entry_rel)) out.push_back(path);
    if (depth_left <= 1) continue;
    if (!ancestors.emplace(st.st_dev, st.st_ino).second) continue;
    collect_matching_directories(path, entry_rel, glob, depth_left - 1, ancestors, out);
    ancestors.erase({st.st_dev, st.st_ino});
  }
}

// The directories that a workspace pattern names below `root`, as paths that start with `root`.
// The components before the first one with a wildcard are taken literally (so are "." and
// ".."); the rest is matched with `*` staying inside one component, level by level, and only
// as deep as it has components unless it holds `**`. Nullopt for a pattern the matcher rejects.
std::optional<std::vector<std::string>> expand_directory_pattern(const std::string& root, std::string_view pattern) {
  std::vector<std::string> out;
  std::string base = root;
  if (pattern.starts_with('/')) {
    base.clear();  // an absolute pattern replaces the root; components are appended as "/name"
  }
  while (pattern.size() > 1 && pattern.ends_with('/')) pattern.remove_suffix(1);
  std::string_view rest = pattern;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (is_glob_component(component)) break;
    if (!component.empty()) base.append("/").append(component);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (base.empty()) base.push_back('/');
  if (rest.empty()) {
    if (is_directory(base)) out.push_back(base);
    return out;
  }
  TextResult<Glob> glob = Glob::compile(rest, kWorkspaceGlobOptions);
  if (!glob) return std::nullopt;
  const std::size_t depth = rest.find("**") != std::string_view::npos
                                ? std::numeric_limits<std::size_t>::max()
                                : static_cast<std::size_t>(std::ranges::count(rest, '/')) + 1;
  std::set<std::pair<dev_t, ino_t>> ancestors;
  struct stat st {};
  if (::stat(base.c_str(), &st) == 0) ancestors.emplace(st.st_dev, st.st_ino);
  collect_matching_directories(base == "/" ? std::string() : base, "", *glob, depth, ancestors, out);
  return out;
}

void working_tree_manifests(const std::string& root, ManifestSide side) {
  const std::string root_path = join_path(root, "package.json");
  if (!path_exists(root_path)) return;
  std::expected<std::string, std::string> root_manifest = read_manifest(root_path);
  if (!root_manifest) {
    side.skipped("package.json", root_manifest.error());
    return;
  }
  const std::vector<std::string> patterns = workspace_patterns(*root_manifest);
  side.add("package.json", std::move(*root_manifest));
  for (const std::string& pattern : patterns) {
    const std::optional<std::vector<std::string>> dirs = expand_directory_pattern(root, pattern);
    if (!dirs) {
      side.skipped_pattern(pattern);
      continue;
    }
    for (const std::string& dir : *dirs) {
      const std::string path = join_path(dir, "package.json");
      if (!path_exists(path)) continue;  // a directory without a manifest is no member
      std::expected<std::string, std::string> member = read_manifest(path);
      if (member) {
        side.add(relative_to(root, path), std::move(*member));
      } else {
        side.skipped(relative_to(root, path), member.error());
      }
    }
  }
}

Result<void> revision_manifests(const std::string& root, std::string_view revision, ManifestSide side) {
  TALVEK_TRY(std::optional<std::string> root_manifest, read_blob_at_revision(root, revision, "package.json"));
  if (!root_manifest) return {};
  const std::vector<std::string> patterns = workspace_patterns(*root_manifest);
  side.add("package.json", std::move(*root_manifest));
  if (patterns.empty()) return {};
  std::vector<Glob> globs;
  for (const std::string& pattern : patterns) {
    if (TextResult<Glob> glob = Glob::compile(pattern, kDefaultGlobOptions)) {
      globs.push_back(std::move(*glob));
    } else {
      side.skipped_pattern(pattern);
    }
  }
  TALVEK_TRY(const std::vector<std::string> paths, list_files_at_revision(root, revision));
  for (const std::string& path : paths) {
    if (!path.ends_with("/package.json") || path.find("node_modules/") != std::string::npos) continue;
    const std::string_view dir =
        std::string_view(path).substr(0, path.size() - std::string_view("/package.json").size());
    const bool member = std::ranges::any_of(globs, [&](const Glob& glob) { return glob.matches(dir); });
    if (!member) continue;
    TALVEK_TRY(std::optional<std::string> text, read_blob_at_revision(root, revision, path));
    if (text) side.add(path, std::move(*text));
  }
  return {};
}

}  // namespace

std::string_view lockfile_file_name(LockfileKind kind) {
  switch (kind) {
    case LockfileKind::Npm:
      return "package-lock.json";
    case LockfileKind::Yarn:
      return "yarn.lock";
    case LockfileKind::Pnpm:
      return "pnpm-lock.yaml";
    case LockfileKind::Bun:
      return "bun.lock";
  }
  return {};
}

std::optional<LockfileKind> detect_lockfile(const std::string& root) {
  for (const LockfileKind kind : kDetectionOrder) {
    if (path_exists(join_path(root, lockfile_file_name(kind)))) return kind;
  }
  return std::nullopt;
}

Result<std::string> read_lockfile_at_head(const std::string& root, LockfileKind kind) {
  const std::string path = join_path(root, lockfile_file_name(kind));
  const std::expected<std::uint64_t, std::error_code> size = file_size(path);
  if (!size) return unexpected(failure(fmt::format("Read lockfile metadata: {}", os_error_text(size.error()))));
  if (*size > kLockfileSizeLimit) {
    return unexpected(
        failure(fmt::format("Lockfile {} exceeds {} MB size limit ({} bytes)", path, kLockfileSizeLimitMb, *size)));
  }
  // The limit again: the file may have grown since it was sized.
  Result<std::string> text = read_file_limited(path, kLockfileSizeLimit);
  if (!text) return unexpected(failure(fmt::format("Read lockfile: {}", fs_error_text(text.error()))));
  if (!is_valid_utf8(*text)) return unexpected(failure("Read lockfile: stream did not contain valid UTF-8"));
  return std::move(*text);
}

Result<std::optional<std::string>> read_blob_at_revision(const std::string& root, std::string_view revision,
                                                         std::string_view path) {
  // "./" makes git take the path from the working directory (the workspace root), not from the
  // top level of the repository.
  const std::string object = fmt::format("{}:./{}", revision, path);

  TALVEK_TRY(const ProcessOutput sized, run_git(root, "cat-file -s", {"cat-file", "-s", object}));
  if (!sized.success) {
    const std::string err = to_utf8_lossy(sized.err);
    if (names_missing_object(err)) return std::nullopt;
    return unexpected(failure(fmt::format("git cat-file -s failed for '{}': {}", object, trim_white_space(err))));
  }
  if (!is_valid_utf8(sized.out)) {
    return unexpected(failure(fmt::format("git cat-file -s returned non-UTF-8 for '{}'", object)));
  }
  const std::string_view size_text = trim_white_space(sized.out);
  const std::optional<std::uint64_t> size = parse_size(size_text);
  if (!size) {
    return unexpected(failure(
        fmt::format("git cat-file -s returned unparseable size for '{}': {}", object, debug_quoted(size_text))));
  }
  // Checked before the content is asked for, so that a huge object never reaches memory.
  if (*size > kLockfileSizeLimit) {
    return unexpected(failure(
        fmt::format("Git object '{}' exceeds {} MB size limit ({} bytes)", object, kLockfileSizeLimitMb, *size)));
  }

  TALVEK_TRY(ProcessOutput content, run_git(root, "cat-file -p", {"cat-file", "-p", object}));
  if (!content.success) {
    return unexpected(
        failure(fmt::format("git cat-file -p failed for '{}' (object exists but content unreadable)", object)));
  }
  if (const std::size_t bad = first_invalid_utf8(content.out); bad != std::string::npos) {
    return unexpected(failure(fmt::format("Invalid UTF-8 in '{}': {}", object, utf8_error_text(content.out, bad))));
  }
  return std::optional<std::string>(std::move(content.out));
}

Result<std::vector<std::string>> list_files_at_revision(const std::string& root, std::string_view revision) {
  TALVEK_TRY(const ProcessOutput listed,
             run_git(root, "ls-tree",
                     // Paths with bytes outside ASCII as they are, not quoted with octal escapes.
                     {"-c", "core.quotePath=false", "ls-tree", "-r", "--name-only", std::string(revision)}));
  if (!listed.success) return unexpected(failure(fmt::format("git ls-tree failed for '{}'", revision)));
  const std::string text = to_utf8_lossy(listed.out);
  std::vector<std::string> paths;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    paths.emplace_back(line);
  }
  return paths;
}

Result<Manifests> collect_manifests(const std::string& root, std::string_view base_revision,
                                    const std::optional<std::string>& head) {
  Manifests manifests;
  if (head) {
    TALVEK_TRY_VOID(revision_manifests(root, *head, {fmt::format("at {}", *head), manifests.head, manifests.warnings}));
  } else {
    working_tree_manifests(root, {"in the working tree", manifests.head, manifests.warnings});
  }
  TALVEK_TRY_VOID(revision_manifests(root, base_revision, {"at the base revision", manifests.base, manifests.warnings}));
  return manifests;
}

}  // namespace talvek::lockfile
