// The source files that spell a path to a changed asset (./logo.svg, ../styles/a.css) in a string
// literal: one walk of the workspace and one read (or one look at a text already in memory) per
// source file for all assets together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "semantic/limits.hpp"

namespace re2 {
class RE2;
}

namespace talvek::semantic {

inline constexpr std::string_view kAssetsLogTarget = "talvek::semantic::assets";

struct AssetReference {
  std::string file;      // the referencing source file, relative to the root
  std::string matched;   // the path text between the quotes
  std::uint32_t line;    // 1-based
  std::uint32_t offset;  // byte offset within the line where `matched` starts
  bool operator==(const AssetReference&) const = default;
};

// Counts of one search, for measurements and tests.
struct AssetSearchStats {
  std::size_t source_files = 0;   // source files the walk found
  std::size_t files_read = 0;     // of them, read from disk
  std::size_t texts_reused = 0;   // of them, taken from the texts already in memory
  std::size_t bytes_searched = 0;
};

// A source text already in memory (the semantic index's), by path relative to the root; null
// when there is none and the file must be read.
using SourceTextLookup = std::function<const std::string*(std::string_view relative)>;

class AssetReferenceFinder {
 public:
  explicit AssetReferenceFinder(std::string root);
  ~AssetReferenceFinder();
  AssetReferenceFinder(AssetReferenceFinder&&) noexcept;
  AssetReferenceFinder& operator=(AssetReferenceFinder&&) noexcept;

  // Every asset path (relative to the root) → its references: files in walk order, lines
  // ascending within a file. Every asset passed has an entry, possibly empty. Never fails: an
  // asset without a file name, a pattern that does not compile, an unreadable file only leave
  // that asset or file out (with their DEBUG records). Files are read and searched on `threads`
  // workers (0: worker_count()); the answer and the records do not depend on that number, so
  // `texts` must be safe to call from several threads at once.
  std::map<std::string, std::vector<AssetReference>> find_asset_references(const std::vector<std::string>& assets,
                                                                           const SourceTextLookup& texts = {},
                                                                           AssetSearchStats* stats = nullptr,
                                                                           std::size_t threads = 0);

 private:
  friend AssetReferenceFinder create_asset_reference_finder(std::string root, std::size_t max_file_bytes);
  std::string root_;
  std::size_t max_file_bytes_ = kDefaultMaxSourceFileBytes;
  // One compiled pattern per distinct file name.
  std::unordered_map<std::string, std::shared_ptr<const re2::RE2>> patterns_;
};

// Source files of more than `max_file_bytes` are not searched (the index counts them unreadable).
AssetReferenceFinder create_asset_reference_finder(std::string root,
                                                   std::size_t max_file_bytes = kDefaultMaxSourceFileBytes);

}  // namespace talvek::semantic
