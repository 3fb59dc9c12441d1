#include "git/changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "git/blob_ids.hpp"
#include "git/process.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

constexpr std::string_view kLogTarget = "talvek::git";

// Runs `git <args>` in the workspace root. Names in git's output are always C-quoted, whatever
// core.quotePath the user's configuration sets, so that bytes outside ASCII never reach the
// diff parser bare; no file-system monitor that the repository's configuration names is started.
// `command` names the subcommand in the message of a start failure.
Result<ProcessOutput> run_git(const std::string& root, std::string_view command, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-c", "core.quotePath=true", "-c", "core.fsmonitor=false"});
  std::expected<ProcessOutput, std::error_code> output = run_program(args, root);
  if (!output) {
    return std::unexpected(
        AffectedError::other(fmt::format("Failed to execute git {}: {}", command, os_error_text(output.error()))));
  }
  return std::move(*output);
}

// Output that is kept whole: as it is when it is UTF-8, else with replacement characters.
std::string decoded(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return to_utf8_lossy(bytes);
}

// A revision printed by merge-base or rev-parse.
std::string decoded_revision(const std::string& bytes) {
  const std::string text = to_utf8_lossy(bytes);
  return std::string(trim_white_space(text));
}

// A revision that is empty, or that starts with "-" and would reach git as an option.
std::optional<AffectedError> refuse_unusable(std::string_view label, std::string_view revision) {
  if (revision.empty()) return AffectedError::unknown_revision(fmt::format("{} '': a revision must not be empty", label));
  if (!revision.starts_with('-')) return std::nullopt;
  return AffectedError::unknown_revision(fmt::format("{} '{}': a revision must not start with '-'", label, revision));
}

// The commit that `revision` names. Anything else (a file, a tree, an unknown name) is refused
// before it can reach `git diff`, where it would be read as a path.
Result<std::string> commit_of(const std::string& root, std::string_view revision) {
  TALVEK_TRY(ProcessOutput output,
             run_git(root, "rev-parse",
                     {"rev-parse", "--verify", "--quiet", "--end-of-options", fmt::format("{}^{{commit}}", revision)}));
  if (output.success) {
    std::string commit = decoded_revision(output.out);
    if (!commit.empty()) return commit;
  }
  // Status 1: no commit of that name (a file, a tree, an unknown name); else git itself failed
  // (not a repository, say).
  if (output.exit_status == 1 || (output.success && output.err.empty())) {
    return std::unexpected(AffectedError::unknown_revision(fmt::format("'{}' is not a revision", revision)));
  }
  std::string message = fmt::format("Git rev-parse failed for '{}': {}", revision, to_utf8_lossy(output.err));
  if (output.err.find("not a git repository") != std::string::npos) {
    return std::unexpected(AffectedError::not_a_git_repository(std::move(message)));
  }
  return std::unexpected(AffectedError::other(std::move(message)));
}

// The number of lines of a file's content, or nothing when it holds a NUL byte (binary, as git
// judges it) or cannot be read. Only regular files are opened: a FIFO would never end.
std::optional<std::uint64_t> count_lines(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[1 << 16];
  std::uint64_t newlines = 0;
  char last = '\n';
  bool binary = false;
  bool failed = false;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    const std::string_view block(buffer, static_cast<std::size_t>(n));
    if (block.find('\0') != std::string_view::npos) {
      binary = true;
      break;
    }
    newlines += static_cast<std::uint64_t>(std::ranges::count(block, '\n'));
    last = block.back();
  }
  ::close(fd);
  if (binary || failed) return std::nullopt;
  return newlines + (last == '\n' ? 0 : 1);
}

// An untracked file as an added file with every line changed; no lines when it is empty, binary
// or not a regular file (its owners are affected all the same).
ChangedFile untracked_file(const std::string& root, std::string path) {
  ChangedFile file{.path = std::move(path), .kind = ChangeKind::Added};
  const std::optional<std::uint64_t> count = count_lines(root + "/" + file.path);
  if (!count) {
    log::debug(kLogTarget, "Untracked file without lines (binary, unreadable or not a regular file): {}", file.path);
    return file;
  }
  file.changed_lines.reserve(*count);
  for (std::uint64_t line = 1; line <= *count; ++line) file.changed_lines.push_back(line);
  return file;
}

}  // namespace

Result<std::optional<std::string>> resolve_merge_base(const std::string& root, std::string_view base,
                                                      std::string_view second) {
  TALVEK_TRY(ProcessOutput output,
             run_git(root, "merge-base", {"merge-base", "--end-of-options", std::string(base), std::string(second)}));
  if (output.success) {
    std::string commit = decoded_revision(output.out);
    if (!commit.empty()) return std::optional<std::string>(std::move(commit));
  }
  return std::optional<std::string>();
}

Result<std::string> run_git_diff(const std::string& root, std::string_view base_commit,
                                 const std::optional<std::string>& head, const std::vector<std::string>& as_text) {
  std::string range = head ? fmt::format("{}..{}", base_commit, *head) : std::string(base_commit);
  // Every option here pins down a part of the text that the user's configuration could change:
  // colour, an external diff program or text conversion, no or mnemonic a/ b/ prefixes, rename
  // and copy detection, hunks fused across unchanged lines, submodules as logs. The "--" keeps
  // the range a revision.
  std::vector<std::string> args = {"diff", "--unified=0", "--relative", "--no-color", "--no-ext-diff", "--no-textconv",
                                   "--src-prefix=a/", "--dst-prefix=b/", "--find-renames", "--inter-hunk-context=0",
                                   "--submodule=short"};
  // Named files as text, whatever their attributes say; literal paths, not patterns.
  if (!as_text.empty()) args.insert(args.begin() + 1, {"--text", "--no-renames"});
  args.push_back(std::move(range));
  args.emplace_back("--");
  for (const std::string& path : as_text) args.push_back(":(literal)" + path);
  TALVEK_TRY(ProcessOutput output, run_git(root, "diff", std::move(args)));
  if (!output.success) {
    return std::unexpected(AffectedError::other(
        fmt::format("Git diff failed for base '{}': {}", base_commit, to_utf8_lossy(output.err))));
  }
  return decoded(std::move(output.out));
}

Result<std::vector<std::string>> list_untracked_files(const std::string& root) {
  TALVEK_TRY(ProcessOutput output,
             run_git(root, "ls-files", {"ls-files", "--others", "--exclude-standard", "-z"}));
  if (!output.success) {
    return std::unexpected(AffectedError::other(fmt::format("Git ls-files failed: {}", to_utf8_lossy(output.err))));
  }
  std::vector<std::string> paths;
  const std::string_view listed = output.out;
  for (std::size_t start = 0; start < listed.size();) {
    std::size_t end = listed.find('\0', start);
    if (end == std::string_view::npos) end = listed.size();
    std::string_view path = listed.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    // A repository of its own inside the work tree: its files are not this one's.
    if (path.ends_with('/')) {
      log::debug(kLogTarget, "Untracked repository skipped: {}", path);
      continue;
    }
    paths.emplace_back(path);
  }
  std::ranges::sort(paths);
  return paths;
}

namespace {

// Refuses unusable revisions and finds the commit the comparison starts at (the merge base, else
// the base itself with a warning); `head_commit` receives the head's commit when there is one.
Result<void> resolve_base(const std::string& root, std::string_view base, const std::optional<std::string>& head,
                          ChangeSet& changes, std::optional<std::string>& head_commit) {
  if (auto refused = refuse_unusable("Invalid base revision", base)) return std::unexpected(std::move(*refused));
  if (head) {
    if (auto refused = refuse_unusable("Invalid head revision", *head)) return std::unexpected(std::move(*refused));
  }

  log::debug(kLogTarget, "Getting diff for base: {}", base);
  TALVEK_TRY(const std::string base_commit, commit_of(root, base));
  if (head) {
    TALVEK_TRY(head_commit, commit_of(root, *head));
    // Between two commits git needs no work tree, but the analysis reads the sources from one: a
    // bare repository would answer from no source at all.
    TALVEK_TRY(ProcessOutput inside, run_git(root, "rev-parse", {"rev-parse", "--is-inside-work-tree"}));
    if (trim_white_space(to_utf8_lossy(inside.out)) != "true") {
      return std::unexpected(AffectedError::invalid_configuration(
          fmt::format("{} is not in the work tree of a repository (a bare repository?): the sources cannot be read", root)));
    }
  }
  // The changes of the head since it forked from the base, not the base's own later commits.
  TALVEK_TRY(std::optional<std::string> merge_base, resolve_merge_base(root, base_commit, head_commit.value_or("HEAD")));
  if (merge_base) {
    changes.base_commit = std::move(*merge_base);
  } else {
    log::debug(kLogTarget, "Falling back to using base ref directly");
    changes.base_commit = base_commit;
    changes.warnings.push_back(fmt::format("No merge base between '{}' and '{}' (a shallow clone?): comparing with '{}' itself",
                                           base, head.value_or("HEAD"), base));
  }
  log::debug(kLogTarget, "Merge base: {}", changes.base_commit);
  return {};
}

std::vector<std::uint64_t> every_line(std::uint64_t count) {
  std::vector<std::uint64_t> lines;
  lines.reserve(count);
  for (std::uint64_t line = 1; line <= count; ++line) lines.push_back(line);
  return lines;
}

std::uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<std::uint64_t>(std::ranges::count(text, '\n')) + (text.back() == '\n' ? 0 : 1);
}

}  // namespace

Result<ChangeSet> get_given_files(const std::string& root, std::string_view base, const std::optional<std::string>& head,
                                  const std::vector<std::string>& files) {
  ChangeSet changes;
  std::optional<std::string> head_commit;
  TALVEK_TRY_VOID(resolve_base(root, base, head, changes, head_commit));
  std::vector<std::string> paths;
  for (const std::string& file : files) {
    std::string path = lexically_normal(file);
    // A path outside the workspace, or the workspace itself, names no file of it.
    if (path.empty() || path == "." || path.starts_with("../") || path == ".." || path.starts_with('/')) {
      changes.warnings.push_back(fmt::format("The changed file {} given is not a path inside the workspace: left out", file));
      continue;
    }
    paths.push_back(std::move(path));
  }
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (std::string& path : paths) {
    TALVEK_TRY(const std::optional<std::string> at_base, show_file_at_revision(root, changes.base_commit, path));
    ChangedFile file{.path = path};
    std::optional<std::uint64_t> now;
    if (head_commit) {
      TALVEK_TRY(const std::optional<std::string> at_head, show_file_at_revision(root, *head_commit, path));
      if (at_head) now = line_count(*at_head);
    } else {
      now = count_lines(root + "/" + path);
      // A file that is there but without lines (binary, not regular) is there all the same.
      struct stat info{};
      if (!now && ::lstat((root + "/" + path).c_str(), &info) == 0) now = 0;
    }
    if (at_base) file.deleted_lines = every_line(line_count(*at_base));
    if (now) file.changed_lines = every_line(*now);
    file.kind = !now ? ChangeKind::Deleted : !at_base ? ChangeKind::Added : ChangeKind::Modified;
    if (!now && !at_base) log::debug(kLogTarget, "Changed file given that exists on neither side: {}", path);
    changes.files.push_back(std::move(file));
  }
  log::debug(kLogTarget, "Given {} changed files", changes.files.size());
  return changes;
}

Result<ChangeSet> get_changed_files(const std::string& root, std::string_view base,
                                    const std::optional<std::string>& head, bool staged_since_base,
                                    const std::function<bool(std::string_view)>& is_text) {
  ChangeSet changes;
  std::optional<std::string> head_commit;
  TALVEK_TRY_VOID(resolve_base(root, base, head, changes, head_commit));

  // The diff and, for the working tree, the files that git does not track yet (unless ignored)
  // and, when asked, the index against the base, asked of git processes side by side.
  std::optional<Result<std::string>> diff;
  std::optional<Result<std::vector<std::string>>> untracked;
  std::optional<Result<std::vector<std::string>>> staged;
  parallel_for(head ? 1 : (staged_since_base ? 3 : 2), [&](std::size_t i) {
    if (i == 0) {
      diff = run_git_diff(root, changes.base_commit, head_commit);
    } else if (i == 1) {
      untracked = list_untracked_files(root);
    } else {
      staged = index_paths_differing_from(root, changes.base_commit);
    }
  });
  if (staged) {
    if (*staged) {
      changes.staged_since_base = std::move(**staged);
    } else {
      log::debug(kLogTarget, "The index was not compared with the base: {}", staged->error().display());
    }
  }
  if (!*diff) return std::unexpected(std::move(*diff).error());
  std::size_t unnamed = 0;
  changes.files = parse_diff(**diff, &unnamed);
  // Sources that git calls binary: their lines, asked for as text.
  std::vector<std::string> as_text;
  if (is_text) {
    for (const ChangedFile& file : changes.files) {
      if (file.binary && is_text(file.path)) as_text.push_back(file.path);
    }
  }
  if (!as_text.empty()) {
    log::debug(kLogTarget, "Diffing {} files that git calls binary as text", as_text.size());
    TALVEK_TRY(const std::string text, run_git_diff(root, changes.base_commit, head_commit, as_text));
    for (ChangedFile& again : parse_diff(text)) {
      const auto found = std::ranges::find(changes.files, again.path, &ChangedFile::path);
      if (found != changes.files.end() && found->binary) {
        again.kind = found->kind;
        again.source = found->source;
        *found = std::move(again);
      }
    }
  }
  // The files of the work tree that the diff names are those whose content is not the base's:
  // one whose names it could not read leaves every other file in doubt.
  if (unnamed != 0) changes.staged_since_base.reset();
  if (untracked) {
    if (!*untracked) return std::unexpected(std::move(*untracked).error());
    for (std::string& path : **untracked) changes.files.push_back(untracked_file(root, std::move(path)));
  }
  if (changes.files.empty()) {
    log::warn(kLogTarget, "No changed files found in diff");
  } else {
    log::debug(kLogTarget, "Found {} changed files", changes.files.size());
  }
  return changes;
}

Result<std::optional<std::string>> show_file_at_revision(const std::string& root, std::string_view revision,
                                                         std::string_view path) {
  if (auto refused = refuse_unusable("Invalid revision", revision)) return std::unexpected(std::move(*refused));
  std::string object = fmt::format("{}:./{}", revision, path);
  // The blob as stored: plumbing applies no text conversion that the configuration names.
  TALVEK_TRY(ProcessOutput output, run_git(root, "show", {"cat-file", "blob", object}));
  if (!output.success) {
    log::debug(kLogTarget, "git cat-file blob {} returned non-zero (file likely absent at base); skipping", object);
    return std::optional<std::string>();
  }
  return std::optional<std::string>(decoded(std::move(output.out)));
}

}  // namespace talvek
