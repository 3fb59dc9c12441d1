#include "git/changes.hpp"

#include <utility>

#include <fmt/format.h>

#include "git/process.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

constexpr std::string_view kLogTarget = "talvek::git";

// Runs `git <args>` in the workspace root. `command` names the subcommand in the message of a
// start failure.
Result<ProcessOutput> run_git(const std::string& root, std::string_view command, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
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

Result<std::string> rev_parse(const std::string& root, std::string_view base) {
  TALVEK_TRY(ProcessOutput output, run_git(root, "rev-parse", {"rev-parse", std::string(base)}));
  if (!output.success) {
    return std::unexpected(
        AffectedError::other(fmt::format("Git rev-parse failed for '{}': {}", base, to_utf8_lossy(output.err))));
  }
  return decoded_revision(output.out);
}

// A revision that starts with "-" would reach git as an option.
std::optional<AffectedError> refuse_option_like(std::string_view label, std::string_view revision) {
  if (!revision.starts_with('-')) return std::nullopt;
  return AffectedError::other(fmt::format("{} '{}': a revision must not start with '-'", label, revision));
}

}  // namespace

Result<std::string> resolve_merge_base(const std::string& root, std::string_view base, std::string_view second) {
  TALVEK_TRY(ProcessOutput output,
             run_git(root, "merge-base", {"merge-base", std::string(base), std::string(second)}));
  if (output.success) {
    std::string commit = decoded_revision(output.out);
    if (!commit.empty()) return commit;
  }
  log::debug(kLogTarget, "Falling back to using base ref directly");
  return rev_parse(root, base);
}

Result<std::string> run_git_diff(const std::string& root, std::string_view base_commit,
                                 const std::optional<std::string>& head) {
  std::string range = head ? fmt::format("{}..{}", base_commit, *head) : std::string(base_commit);
  // The options after --relative keep the text in the form the parser reads whatever the user's
  // configuration says (colour, an external diff program, no or mnemonic a/ b/ prefixes).
  TALVEK_TRY(ProcessOutput output,
             run_git(root, "diff",
                     {"diff", std::move(range), "--unified=0", "--relative", "--no-color", "--no-ext-diff",
                      "--src-prefix=a/", "--dst-prefix=b/"}));
  if (!output.success) {
    return std::unexpected(AffectedError::other(
        fmt::format("Git diff failed for base '{}': {}", base_commit, to_utf8_lossy(output.err))));
  }
  return decoded(std::move(output.out));
}

Result<ChangeSet> get_changed_files(const std::string& root, std::string_view base,
                                    const std::optional<std::string>& head) {
  if (auto refused = refuse_option_like("Invalid base revision", base)) return std::unexpected(std::move(*refused));
  if (head) {
    if (auto refused = refuse_option_like("Invalid head revision", *head)) {
      return std::unexpected(std::move(*refused));
    }
  }

  log::debug(kLogTarget, "Getting diff for base: {}", base);
  ChangeSet changes;
  if (head) {
    log::debug(kLogTarget, "Explicit head provided, using base ref directly");
    TALVEK_TRY(changes.base_commit, rev_parse(root, base));
  } else {
    TALVEK_TRY(changes.base_commit, resolve_merge_base(root, base, "HEAD"));
    log::debug(kLogTarget, "Merge base: {}", changes.base_commit);
  }

  {
    TALVEK_TRY(const std::string diff, run_git_diff(root, changes.base_commit, head));
    changes.files = parse_diff(diff);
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
  if (auto refused = refuse_option_like("Invalid revision", revision)) return std::unexpected(std::move(*refused));
  std::string object = fmt::format("{}:./{}", revision, path);
  TALVEK_TRY(ProcessOutput output, run_git(root, "show", {"show", object}));
  if (!output.success) {
    log::debug(kLogTarget, "git show {} returned non-zero (file likely absent at base); skipping", object);
    return std::optional<std::string>();
  }
  return std::optional<std::string>(decoded(std::move(output.out)));
}

}  // namespace talvek
