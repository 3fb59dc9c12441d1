#include "git/blob_ids.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "git/process.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

constexpr std::string_view kLogTarget = "talvek::git";

// The files whose bytes git may convert between the index and the work tree: a path matches
// only when none of these attributes is given for it (core.autocrlf is checked apart).
constexpr std::string_view kUnconvertedPathspec = ":(attr:!text !eol !crlf !filter !ident !working-tree-encoding)";

// Runs `git <args>` in `root`. Besides quoted names (as every git call here asks for), the index
// is compared with the work tree by every stat field and without a file-system monitor's word, so
// that a file is called unchanged only on git's own full check.
Result<ProcessOutput> run_git(const std::string& root, std::string_view command, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-c", "core.quotePath=true", "-c", "core.fsmonitor=false", "-c",
                             "core.checkStat=default", "-c", "core.trustctime=true"});
  std::expected<ProcessOutput, std::error_code> output = run_program(args, root);
  if (!output) {
    return std::unexpected(
        AffectedError::other(fmt::format("Failed to execute git {}: {}", command, os_error_text(output.error()))));
  }
  return std::move(*output);
}

Result<ProcessOutput> run_git_checked(const std::string& root, std::string_view command,
                                      std::vector<std::string> args) {
  TALVEK_TRY(ProcessOutput output, run_git(root, command, std::move(args)));
  if (!output.success) {
    return std::unexpected(AffectedError::other(
        fmt::format("Git {} failed: {}", command, trim_white_space(to_utf8_lossy(output.err)))));
  }
  return output;
}

// Whether core.autocrlf converts line ends of files that no attribute marks: any value but one
// of git's spellings of false (an unset key is false).
Result<bool> autocrlf_enabled(const std::string& root) {
  TALVEK_TRY(ProcessOutput output, run_git(root, "config", {"config", "--get", "core.autocrlf"}));
  if (output.exit_status == 1) return false;  // not set
  if (!output.success) {
    return std::unexpected(AffectedError::other(
        fmt::format("Git config failed: {}", trim_white_space(to_utf8_lossy(output.err)))));
  }
  std::string value(trim_white_space(output.out));
  std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !(value.empty() || value == "false" || value == "no" || value == "off" || value == "0");
}

// Splits NUL-terminated records.
std::vector<std::string_view> records(std::string_view out) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\0', start)) != std::string_view::npos; start = end + 1) {
    items.push_back(out.substr(start, end - start));
  }
  return items;
}

bool is_hex_id(std::string_view id) {
  if (id.size() != 40 && id.size() != 64) return false;
  return std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The index entries of `listed` (ls-files --stage -t -v records) that are cached regular files
// at stage 0, with their ids, leaving out `excluded` paths.
TextKeyedMap<std::string> cached_regular_entries(std::string_view listed,
                                                 const std::unordered_set<std::string_view>& excluded) {
  // Each record: "<tag> <mode> <id> <stage>\t<path>". Tag "H" is a cached entry that is neither
  // assume-unchanged (lower case), skip-worktree ("S") nor unmerged ("M").
  const std::vector<std::string_view> entries = records(listed);
  TextKeyedMap<std::string> ids;
  ids.reserve(entries.size());
  std::size_t left_out = 0;
  for (std::string_view entry : entries) {
    const std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view fields = entry.substr(0, tab);
    const std::string_view path = entry.substr(tab + 1);
    const bool regular_file = fields.starts_with("H 100644 ") || fields.starts_with("H 100755 ");
    const std::string_view rest = regular_file ? fields.substr(9) : std::string_view();
    const std::size_t space = rest.find(' ');
    const std::string_view id = rest.substr(0, space);
    const bool stage_zero = space != std::string_view::npos && rest.substr(space + 1) == "0";
    if (!regular_file || !stage_zero || !is_hex_id(id) || path.empty() || excluded.contains(path)) {
      ++left_out;
      continue;
    }
    ids.emplace(std::string(path), std::string(id));
  }
  log::debug(kLogTarget, "{} cached index entries without conversions ({} left out)", ids.size(), left_out);
  return ids;
}

// Runs `work` (a read that needs no other) beside the core.autocrlf check and the listing of the
// index entries without conversions; the listing's text is empty when autocrlf is on.
template <class Work>
Result<std::string> list_unconverted_index(const std::string& root, Work&& work) {
  std::optional<Result<bool>> autocrlf;
  std::optional<Result<ProcessOutput>> listed;
  parallel_for(
      3,
      [&](std::size_t task) {
        if (task == 0) {
          autocrlf.emplace(autocrlf_enabled(root));
        } else if (task == 1) {
          listed.emplace(run_git_checked(
              root, "ls-files", {"ls-files", "-z", "--stage", "-t", "-v", "--", std::string(kUnconvertedPathspec)}));
        } else {
          work();
        }
      },
      3);
  if (!*listed) return std::unexpected(listed->error());
  if (!*autocrlf) return std::unexpected(autocrlf->error());
  if (**autocrlf) {
    log::debug(kLogTarget, "core.autocrlf is on: no file's blob id is known to be its content");
    return std::string();
  }
  return std::move((*listed)->out);
}

}  // namespace

Result<TextKeyedMap<std::string>> worktree_blob_ids(const std::string& root) {
  // The three reads of the repository are independent; they run at once.
  std::optional<Result<ProcessOutput>> differing;
  TALVEK_TRY(const std::string listed, list_unconverted_index(root, [&] {
               differing.emplace(run_git_checked(root, "diff-files", {"diff-files", "--name-only", "-z", "--relative"}));
             }));
  if (!*differing) return std::unexpected(differing->error());
  std::unordered_set<std::string_view> changed;
  for (std::string_view path : records((*differing)->out)) changed.insert(path);
  TextKeyedMap<std::string> ids = cached_regular_entries(listed, changed);
  log::debug(kLogTarget, "Blob ids of {} files known unchanged in the work tree", ids.size());
  return ids;
}

Result<TextKeyedMap<std::string>> unconverted_index_ids(const std::string& root) {
  TALVEK_TRY(const std::string listed, list_unconverted_index(root, [] {}));
  return cached_regular_entries(listed, {});
}

Result<std::vector<std::string>> index_paths_differing_from(const std::string& root, std::string_view commit) {
  TALVEK_TRY(ProcessOutput output,
             run_git_checked(root, "diff", {"diff", "--cached", "--name-only", "-z", "--relative", "--no-renames",
                                            "--ignore-submodules=none", std::string(commit), "--"}));
  std::vector<std::string> paths;
  for (std::string_view path : records(output.out)) {
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

TextKeyedMap<std::string> ids_unchanged_since(TextKeyedMap<std::string> index_ids,
                                              const std::unordered_set<std::string_view>& named) {
  for (const std::string_view path : named) {
    if (const auto it = index_ids.find(path); it != index_ids.end()) index_ids.erase(it);
  }
  log::debug(kLogTarget, "Blob ids of {} files known unchanged since the base", index_ids.size());
  return index_ids;
}

}  // namespace talvek

namespace talvek {

std::vector<std::string> paths_not_confirmed(const TextKeyedMap<std::string>& before,
                                             const TextKeyedMap<std::string>& after) {
  std::vector<std::string> paths;
  for (const auto& [path, id] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != id) paths.push_back(path);
  }
  std::ranges::sort(paths);
  return paths;
}

}  // namespace talvek
