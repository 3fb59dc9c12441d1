// The base side of the changed source files, and the symbols that a change left alone: a
// symbol whose declaration reads the same at base and at head (comments and whitespace aside,
// module sources that name a moved but identical file counted as equal) is not traced.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "git/diff.hpp"
#include "semantic/index.hpp"

namespace talvek {

// A file at the base revision, read from git once and parsed once.
struct BaseFile {
  std::optional<std::string> error;  // git could not tell (the text is then unknown)
  std::optional<std::string> text;   // absent at base when there is neither text nor error
  // The parsed text, built on first use; nullptr without text.
  const semantic::FileAnalysis* analysis() const;

 private:
  friend class UnchangedSymbols;
  std::string path_;
  mutable std::unique_ptr<semantic::FileAnalysis> analysis_;
};

// The path whose base content a changed file continues: a rename's or copy's source, else its
// own; nothing for an added file.
std::optional<std::string> base_path_of(const ChangedFile& file);

class UnchangedSymbols {
 public:
  // `index` and `changed` (the call's changed files) must outlive this.
  UnchangedSymbols(const semantic::SemanticIndex& index, const std::vector<ChangedFile>& changed, std::string root,
                   std::string base_commit);

  // The base side of `file` (see base_path_of); an added file is absent at base.
  const BaseFile& base_of(const ChangedFile& file);

  // Reads and parses the base side of every file of `files` at once, on the work pool (one git
  // process each, run side by side), so that base_of finds them ready.
  void prefetch(const std::vector<const ChangedFile*>& files);

  // Removes from `symbols` those that the base and the head text of `file` (a file of the index)
  // declare alike. Keeps every symbol when that cannot be told: no base text or no parse of it,
  // syntax errors, a copied file, a moved file whose relative sources no longer name the same
  // files, a declaration found on one side only.
  void drop_unchanged(const ChangedFile& file, std::vector<std::string>& symbols);

 private:
  const BaseFile& base_file(const std::string& path);
  // Whether `base_source` written in the file at `base_path` at base and `head_source` written in
  // the file at `head_path` at head name files of the same content.
  bool same_module(std::string_view base_path, std::string_view head_path, std::string_view base_source,
                   std::string_view head_source);
  // For a file moved from `base_path` to `head_path`: the first of its sources that no longer
  // names the same file (see same_module), if any.
  std::optional<std::string> source_moved_away(std::string_view base_path, const std::string& head_path);
  // Where `source` written in `file` resolved at head, as the index has it.
  std::optional<std::string_view> head_target(std::string_view file, std::string_view source);
  const ChangedFile* changed_at(std::string_view path) const;
  bool is_rename(const ChangedFile& file) const;

  const semantic::SemanticIndex& index_;
  const std::vector<ChangedFile>& changed_;
  std::string root_;
  std::string base_commit_;
  std::unordered_map<std::string, std::unique_ptr<BaseFile>> base_files_;
  std::unordered_set<std::string> visiting_;  // the moved files source_moved_away is looking into
  // (file, source as written) → resolved target, built from the index on first need.
  std::optional<std::unordered_map<std::pair<std::string_view, std::string_view>, std::string_view,
                                   semantic::TextPairHash, semantic::TextPairEqual>>
      targets_;
};

}  // namespace talvek
