// The asset reference search: one walk, then every source file read (or taken from memory) and
// searched on the work pool. One filter over all distinct file names tells which names occur in
// a text right before a quote; only for those does the per-name pattern run, on the lines holding
// the name. Per-file results are merged, and their records written, in walk order on this thread.
#include "semantic/assets.hpp"

#include <re2/re2.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/index.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/walker.hpp"

namespace talvek::semantic {

namespace {

RE2::Options pattern_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  return options;
}

// The components of `path` after lexical normalization: "." dropped, ".." removes the last
// component (and is dropped when none is left); a leading "/" is kept and never removed.
void normalized_components(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  for (std::string_view part : path_components(path)) {
    if (part == "..") {
      if (!out.empty() && out.back() != "/") out.pop_back();
      continue;
    }
    out.push_back(part);
  }
}

// One asset of the work list.
struct WorkItem {
  const std::string* asset;
  std::size_t name;                 // index into the distinct names
  const re2::RE2* pattern;
  std::string target;               // root joined with the asset
  std::vector<std::string_view> target_components;  // of `target`, normalized
};

struct SourceEntry {
  std::string path;      // as walked
  std::string relative;  // relative to the root
};

struct Hit {
  std::size_t item;
  AssetReference reference;
};

// A file name found in a text right before a quote.
struct NameAt {
  std::size_t name;
  std::size_t position;
};

struct FileResult {
  bool reused = false;
  bool read = false;
  std::size_t bytes = 0;
  std::vector<Hit> hits;  // by work item, then line
};

// The distinct file names of the work list, with a filter that tells which of them occur in a
// text right before a quote character. A pattern can only match where its name is followed by a
// closing quote, so only those names need their pattern run. One pass finds the quotes (strcspn,
// vectorised in the C library, several GB/s); at each quote, the bytes before it are looked up
// by their last (up to) eight bytes in a small open-addressing table, and the few names in that
// bucket are compared whole. Quotes are about one byte in forty in source text, so this costs a
// fraction of a multi-literal automaton stepping through every byte.
class NameFilter {
 public:
  explicit NameFilter(std::vector<std::string> names) : names_(std::move(names)) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      // A pattern only runs within one line: a name holding a line feed can never match.
      if (names_[i].find('\n') != std::string::npos) continue;
      const std::size_t length = std::min<std::size_t>(names_[i].size(), kKeyBytes);
      auto table = std::find_if(tables_.begin(), tables_.end(), [&](const Table& t) { return t.length == length; });
      if (table == tables_.end()) {
        tables_.push_back({.length = length});
        table = tables_.end() - 1;
      }
      table->entries.push_back({key_of(names_[i].data() + names_[i].size() - length, length), i});
    }
    for (Table& table : tables_) table.build();
  }

  const std::string& name(std::size_t i) const { return names_[i]; }

  // Every place in `text` where a name ends right before a quote: (name, start of the name), in
  // text order. `text` must be followed by a NUL byte (std::string's storage is).
  void occurrences(std::string_view text, std::vector<NameAt>& out) const {
    out.clear();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin;;) {
      p += std::strcspn(p, "'\"`");
      if (p >= end) return;
      if (*p == '\0') {  // a NUL inside the text stops strcspn early
        ++p;
        continue;
      }
      const std::size_t before = static_cast<std::size_t>(p - begin);
      for (const Table& table : tables_) {
        if (table.length > before) continue;
        for (std::uint32_t slot = table.slot_of(key_of(p - table.length, table.length)); slot != kNone;
             slot = table.next[slot]) {
          const std::string& name = names_[table.names[slot]];
          if (name.size() <= before && std::memcmp(p - name.size(), name.data(), name.size()) == 0) {
            out.push_back({table.names[slot], before - name.size()});
          }
        }
      }
      ++p;
    }
  }

 private:
  static constexpr std::size_t kKeyBytes = 8;
  static constexpr std::uint32_t kNone = UINT32_MAX;

  static std::uint64_t key_of(const char* bytes, std::size_t length) {
    std::uint64_t key = 0;
    std::memcpy(&key, bytes, length);
    return key;
  }

  // The names whose last `length` bytes (all of them when shorter than kKeyBytes) form a key:
  // an open-addressing table of distinct keys, each heading a chain of names.
  struct Table {
    struct Entry {
      std::uint64_t key;
      std::size_t name;
    };
    std::size_t length = 0;
    std::vector<Entry> entries;
    std::uint64_t mask = 0;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> heads;  // per slot: the first name of the key, or kNone
    std::vector<std::uint32_t> next;   // per name position: the next name of the same key
    std::vector<std::size_t> names;    // per name position: the name's index

    static std::uint64_t hash(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 20; }

    void build() {
      std::size_t slots = 16;
      while (slots < entries.size() * 4) slots *= 2;
      mask = slots - 1;
      keys.assign(slots, 0);
      heads.assign(slots, kNone);
      next.assign(entries.size(), kNone);
      names.resize(entries.size());
      for (std::size_t i = entries.size(); i-- > 0;) {  // backwards, so that chains run in name order
        std::uint64_t slot = hash(entries[i].key) & mask;
        while (heads[slot] != kNone && keys[slot] != entries[i].key) slot = (slot + 1) & mask;
        keys[slot] = entries[i].key;
        names[i] = entries[i].name;
        next[i] = heads[slot];
        heads[slot] = static_cast<std::uint32_t>(i);
      }
    }

    // The first name position of `key`'s chain, or kNone.
    std::uint32_t slot_of(std::uint64_t key) const {
      for (std::uint64_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
        if (heads[slot] == kNone) return kNone;
        if (keys[slot] == key) return heads[slot];
      }
    }
  };

  std::vector<std::string> names_;
  std::vector<Table> tables_;
};

// The matches of every item whose name occurs in `text`, in work-list order, lines ascending.
// Only lines where the name stands right before a quote can match: the pattern runs on those.
void search_text(const std::string& text_storage, const std::string& relative, std::string_view root,
                 const std::vector<WorkItem>& items, const NameFilter& filter, std::vector<NameAt>& found,
                 std::vector<Hit>& hits) {
  const std::string_view text = text_storage;
  filter.occurrences(text, found);
  if (found.empty()) return;

  // The line of each occurrence, counted once for all names.
  struct Line {
    std::size_t start;
    std::size_t end;  // without the line feed and a carriage return before it
    std::uint32_t number;
  };
  std::vector<Line> lines;
  lines.reserve(found.size());
  std::size_t counted = 0;
  std::uint32_t number = 1;
  for (const NameAt& at : found) {
    if (!lines.empty() && at.position < lines.back().end) {
      lines.push_back(lines.back());
      continue;
    }
    number += static_cast<std::uint32_t>(std::count(text.data() + counted, text.data() + at.position, '\n'));
    counted = at.position;
    const std::size_t feed_before = text.rfind('\n', at.position);
    const std::size_t start = feed_before == std::string_view::npos ? 0 : feed_before + 1;
    std::size_t end = text.find('\n', at.position);
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > start && text[end - 1] == '\r') {
      --end;
    }
    lines.push_back({start, end, number});
  }

  const std::string_view directory = parent_path(relative).value_or(std::string_view{});
  const std::string base = join_path(root, directory);
  std::vector<std::string_view> components;
  for (std::size_t item_index = 0; item_index < items.size(); ++item_index) {
    const WorkItem& item = items[item_index];
    std::size_t last_line_start = std::string_view::npos;
    for (std::size_t k = 0; k < found.size(); ++k) {
      if (found[k].name != item.name || lines[k].start == last_line_start) continue;
      last_line_start = lines[k].start;
      const re2::StringPiece line(text.data() + lines[k].start, lines[k].end - lines[k].start);
      std::size_t position = 0;
      re2::StringPiece groups[2];
      while (position <= line.size() &&
             item.pattern->Match(line, position, line.size(), RE2::UNANCHORED, groups, 2)) {
        const std::string_view matched(groups[1].data(), groups[1].size());
        const std::size_t end = static_cast<std::size_t>(groups[0].data() + groups[0].size() - line.data());
        position = end > position ? end : position + 1;
        const std::string candidate = join_path(base, matched);
        normalized_components(candidate, components);
        if (components != item.target_components) continue;
        hits.push_back({item_index,
                        {relative, std::string(matched), lines[k].number,
                         static_cast<std::uint32_t>(matched.data() - line.data())}});
      }
    }
  }
}

}  // namespace

AssetReferenceFinder::AssetReferenceFinder(std::string root) : root_(std::move(root)) {}
AssetReferenceFinder::~AssetReferenceFinder() = default;
AssetReferenceFinder::AssetReferenceFinder(AssetReferenceFinder&&) noexcept = default;
AssetReferenceFinder& AssetReferenceFinder::operator=(AssetReferenceFinder&&) noexcept = default;

std::map<std::string, std::vector<AssetReference>> AssetReferenceFinder::find_asset_references(
    const std::vector<std::string>& assets, const SourceTextLookup& texts, AssetSearchStats* stats,
    std::size_t threads) {
  std::map<std::string, std::vector<AssetReference>> result;
  std::vector<WorkItem> items;
  std::vector<std::string> names;
  std::unordered_map<std::string_view, std::size_t> name_index;
  for (const std::string& asset : assets) {
    result[asset];
    const std::string_view name = file_name(asset);
    if (name.empty() || !is_valid_utf8(name)) {
      log::debug(kAssetsLogTarget, "Asset path has no filename: {}", debug_path(asset));
      continue;
    }
    auto cached = patterns_.find(std::string(name));
    if (cached == patterns_.end()) {
      const std::string source = fmt::format("['\"`](?P<path>[^'\"`]*{})['\\\"`]", RE2::QuoteMeta(name));
      auto pattern = std::make_shared<const re2::RE2>(source, pattern_options());
      if (!pattern->ok()) {
        log::debug(kAssetsLogTarget, "Failed to build pattern for asset '{}': {}", name, pattern->error());
        continue;
      }
      cached = patterns_.emplace(std::string(name), std::move(pattern)).first;
    }
    auto [slot, inserted] = name_index.try_emplace(cached->first, names.size());
    if (inserted) names.emplace_back(name);
    items.push_back({.asset = &asset, .name = slot->second, .pattern = cached->second.get(),
                     .target = join_path(root_, asset), .target_components = {}});
  }
  if (items.empty()) return result;
  // The views point into each item's own `target`, so they are taken once the list stays put.
  for (WorkItem& item : items) normalized_components(item.target, item.target_components);

  log::debug(kAssetsLogTarget, "Searching workspace once for references to {} asset(s)", items.size());

  std::vector<SourceEntry> files;
  const Walker walker(WalkOptions{.root = root_});
  walker.walk(
      [&](const WalkEntry& entry) {
        if (entry.kind == EntryKind::File && has_source_extension(entry.relative)) {
          files.push_back({std::string(entry.path), std::string(entry.relative)});
        }
      },
      [](std::string_view) {});

  const NameFilter filter(std::move(names));
  std::vector<FileResult> found = parallel_map<FileResult>(
      files.size(),
      [&](std::size_t i) {
        FileResult out;
        std::vector<NameAt> occurs;
        const SourceEntry& file = files[i];
        if (texts) {
          if (const std::string* text = texts(file.relative)) {
            out.reused = true;
            out.bytes = text->size();
            search_text(*text, file.relative, root_, items, filter, occurs, out.hits);
            return out;
          }
        }
        // A file over the limit is left to the index, which counts it as unreadable.
        Result<std::string> text = read_file_limited(file.path, max_file_bytes_);
        if (!text) return out;
        out.read = true;
        if (!simdjson::validate_utf8(*text)) *text = decode_source_text(std::move(*text));
        out.bytes = text->size();
        search_text(*text, file.relative, root_, items, filter, occurs, out.hits);
        return out;
      },
      threads);

  // Per item, this file's references in line order; files in walk order.
  AssetSearchStats counts;
  counts.source_files = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileResult& file = found[i];
    counts.files_read += file.read ? 1 : 0;
    counts.texts_reused += file.reused ? 1 : 0;
    counts.bytes_searched += file.bytes;
    for (Hit& hit : file.hits) {
      log::debug(kAssetsLogTarget, "Found reference to '{}' in {} at line {}", hit.reference.matched,
                 debug_path(files[i].path), hit.reference.line);
      result[*items[hit.item].asset].push_back(std::move(hit.reference));
    }
  }
  for (const auto& [asset, references] : result) {
    log::debug(kAssetsLogTarget, "Found {} references to asset {}", references.size(), debug_path(asset));
  }
  if (stats != nullptr) *stats = counts;
  return result;
}

AssetReferenceFinder create_asset_reference_finder(std::string root, std::size_t max_file_bytes) {
  AssetReferenceFinder finder(std::move(root));
  finder.max_file_bytes_ = max_file_bytes;
  return finder;
}

}  // namespace talvek::semantic
