// Building the semantic index: the walk over the source roots, the parallel analysis of every
// file, the parallel resolution of every import, and the two cross-file indexes.
#include "semantic/index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "semantic/resolve_options.hpp"
#include "semantic/surface.hpp"
#include "semantic/surface_cache.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/walker.hpp"

namespace talvek::semantic {

namespace {

constexpr std::string_view kSourceExtensions[] = {"ts",  "tsx", "mts", "cts",    "js",    "jsx",
                                                   "mjs", "cjs", "vue", "svelte", "astro", "mdx"};

// dist, build, node_modules and dot-entries are never walked; a name that is not UTF-8 is kept.
bool is_pruned_name(std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  return name.front() == '.' || name == "dist" || name == "build" || name == "node_modules";
}

std::string io_error_text(std::string_view path, int errnum) {
  return fmt::format("IO error for operation on {}: {}", path, os_error_text({errnum, std::generic_category()}));
}

// The next component of `path` from `i` on (empty and "." components skipped); empty at the end.
std::string_view next_component(std::string_view path, std::size_t& i) {
  for (;;) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) return {};
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view component = path.substr(start, i - start);
    if (component != ".") return component;
  }
}

int compare_path_order(std::string_view a, std::string_view b) {
  // A leading '/' is a component that sorts before every name.
  const bool a_absolute = !a.empty() && a.front() == '/';
  const bool b_absolute = !b.empty() && b.front() == '/';
  if (a_absolute != b_absolute) return a_absolute ? -1 : 1;
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    const std::string_view x = next_component(a, i);
    const std::string_view y = next_component(b, j);
    if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
    if (const int order = x.compare(y); order != 0) return order;
  }
}

// One directory walk below a source root. `prefix` is the walk root's path relative to the
// workspace root ("" for the root itself), or nullopt when the walk root is outside it. What it
// could not read goes to `warnings`, for the caller to log.
class SourceWalk {
 public:
  SourceWalk(std::vector<SourceFile>& out, std::vector<std::string>& warnings, std::optional<std::string> prefix,
             DirectoryListings* listings)
      : out_(out), warnings_(warnings), prefix_(std::move(prefix)), listings_(listings) {}

  void walk(const std::string& root_path, bool root_is_directory) {
    if (is_pruned_name(file_name(root_path))) return;
    if (!root_is_directory) {
      // A source root that is itself a file stands for that file.
      if (has_source_extension(file_name(root_path))) add(root_path, "");
      return;
    }
    std::vector<std::pair<std::string, std::string>> pending;  // (full path, path below the walk root)
    pending.emplace_back(root_path, "");
    while (!pending.empty()) {
      auto [dir_path, below] = std::move(pending.back());
      pending.pop_back();
      read_directory(dir_path, below, pending);
    }
  }

 private:
  void read_directory(const std::string& dir_path, const std::string& below,
                      std::vector<std::pair<std::string, std::string>>& pending) {
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) {
      warnings_.push_back(io_error_text(dir_path, errno));
      return;
    }
    const int dir_fd = ::dirfd(dir);
    // Every entry, for the resolver; a directory that could not be read to its end is left out.
    TextKeyedMap<unsigned char> listing;
    bool whole = true;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          warnings_.push_back(io_error_text(dir_path, errno));
          whole = false;
        }
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (listings_ != nullptr) {
        listing.emplace(name, entry->d_type == DT_REG || entry->d_type == DT_DIR ? entry->d_type : static_cast<unsigned char>(DT_UNKNOWN));
      }
      if (is_pruned_name(name)) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          warnings_.push_back(io_error_text(join_path(dir_path, name), errno));
          continue;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (listings_ != nullptr && (type == DT_DIR || type == DT_REG)) listing[std::string(name)] = type;
      if (type == DT_DIR) {
        pending.emplace_back(dir_path + '/' + std::string(name), below.empty() ? std::string(name) : below + '/' + std::string(name));
      } else if (type == DT_REG && has_source_extension(name)) {
        add(dir_path + '/' + std::string(name), below.empty() ? std::string(name) : below + '/' + std::string(name));
      }
    }
    ::closedir(dir);
    if (listings_ != nullptr && whole) listings_->insert_or_assign(dir_path, std::move(listing));
  }

  void add(std::string full, const std::string& below) {
    std::string relative;
    if (!prefix_) {
      relative = full;
    } else if (prefix_->empty()) {
      relative = below;
    } else {
      relative = below.empty() ? *prefix_ : *prefix_ + '/' + below;
    }
    out_.push_back({.path = std::move(full), .relative = std::move(relative)});
  }

  std::vector<SourceFile>& out_;
  std::vector<std::string>& warnings_;
  std::optional<std::string> prefix_;
  DirectoryListings* listings_;
};

struct AnalyzedFile {
  // Set when the file could not be read (why); the rest is then empty.
  std::string unreadable;
  std::unique_ptr<IndexedFile> entry;
  std::vector<ImportRecord> imports;
  std::vector<ExportRecord> exports;
  std::size_t bytes = 0;
  bool parsed = false;
  bool cached = false;
};

// UTF-16 after its byte-order mark, as UTF-8 (an unpaired surrogate or a last odd byte: U+FFFD).
std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) {
    const auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    return static_cast<std::uint32_t>(hi) << 8 | lo;
  };
  std::size_t i = 2;
  for (; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  if (i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

}  // namespace

std::string decode_source_text(std::string bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return utf16_to_utf8(bytes, true);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return utf16_to_utf8(bytes, false);
  }
  if (is_valid_utf8(bytes)) return bytes;
  return to_utf8_lossy(bytes);
}

namespace {

// The text of a source file (decode_source_text), or why it cannot be read (logged): an error of
// the file system, or more than `limit` bytes; with `changed_nanos`, also when the file last
// changed (read_file_and_change_time).
std::expected<std::string, std::string> read_source(std::string_view path, std::int64_t* changed_nanos = nullptr,
                                                    std::size_t limit = static_cast<std::size_t>(-1)) {
  Result<std::string> text = changed_nanos != nullptr ? read_file_and_change_time(std::string(path), *changed_nanos, limit)
                                                      : read_file_limited(std::string(path), limit);
  if (!text) {
    const AffectedError& error = text.error();
    std::string why = error.kind() == ErrorKind::Io ? os_error_text(error.code()) : error.display();
    log::warn(kAnalyzerLogTarget, "Failed to parse {}: {}", path, why);
    return std::unexpected(std::move(why));
  }
  if (!is_valid_utf8(*text)) {
    log::debug(kAnalyzerLogTarget, "{} is not UTF-8: read as UTF-16 after a byte-order mark, else with U+FFFD for bytes that are not", path);
    return decode_source_text(std::move(*text));
  }
  return std::move(*text);
}

// Parses and binds a file's text; the tree keeps no parents, which the analysis's queries rarely need.
std::unique_ptr<FileAnalysis> parse_source(std::string_view path, std::string_view relative, std::string text) {
  std::unique_ptr<FileAnalysis> analysis = FileAnalysis::create(relative, std::move(text));
  if (const std::uint32_t errors = analysis->tree.error_count(); errors > 0) {
    log::debug(kAnalyzerLogTarget, "Parse errors in {}: {} errors", path, errors);
  }
  if (const std::uint32_t errors = analysis->model.error_count(); errors > 0) {
    log::debug(kAnalyzerLogTarget, "Semantic errors in {}: {} errors", path, errors);
  }
  return analysis;
}

// The records of a parsed file, as the tree gives them.
void take_tree_records(const FileAnalysis& analysis, std::string_view relative, AnalyzedFile& out,
                       std::vector<std::string>& side_effects) {
  out.imports = extract_imports(analysis.tree, relative);
  out.exports = extract_exports(analysis.tree);
  side_effects = extract_side_effect_sources(analysis.tree);
  // A component is its file's default export, whether a script says so or not.
  if (analysis.component &&
      std::ranges::none_of(out.exports, [](const ExportRecord& record) { return record.exported == "default"; })) {
    out.exports.push_back({.exported = "default", .local = std::nullopt, .source = std::nullopt});
  }
}

// Full mode: the file parsed now, its records from its tree, and its analysis kept. Where the
// tree has errors, the records are the scan's when it is sure of them, as in lazy mode: the scan
// reads on where the parser gave up.
std::optional<AnalyzedFile> analyze_file(const SourceFile& file, std::size_t limit) {
  std::expected<std::string, std::string> text = read_source(file.path, nullptr, limit);
  if (!text) return AnalyzedFile{.unreadable = std::move(text).error()};
  AnalyzedFile result;
  result.bytes = text->size();
  std::unique_ptr<FileAnalysis> analysis = parse_source(file.path, file.relative, *text);
  std::vector<std::string> side_effects;
  ModuleSurface surface;
  if (analysis->tree.error_count() > 0) surface = scan_file_surface(file.relative, *text);
  if (analysis->tree.error_count() > 0 && !surface.unsure) {
    result.imports = std::move(surface.imports);
    result.exports = std::move(surface.exports);
    side_effects = std::move(surface.side_effect_sources);
  } else {
    take_tree_records(*analysis, file.relative, result, side_effects);
  }
  analysis->tree.release_parents();
  result.entry = std::make_unique<IndexedFile>(std::move(analysis), std::move(side_effects));
  result.parsed = true;
  return result;
}

// A file changed this long before the blob ids were asked is taken to have the content they name.
constexpr std::int64_t kSettledNanos = 2'000'000'000;

// Lazy mode: the records from the cache, from a scan of the text, or from its tree where the
// scan is unsure; the analysis is left to be made when asked for.
std::optional<AnalyzedFile> scan_file(const SourceFile& file, const IndexInputs* cached) {
  std::optional<std::string> key;
  if (cached != nullptr && cached->cache != nullptr && cached->blob_ids != nullptr) {
    if (const auto id = cached->blob_ids->find(file.relative); id != cached->blob_ids->end()) {
      key = surface_cache_key(id->second, file.relative);
      if (std::optional<ModuleSurface> hit = cached->cache->find(*key)) {
        AnalyzedFile result;
        result.imports = std::move(hit->imports);
        result.exports = std::move(hit->exports);
        result.entry = std::make_unique<IndexedFile>(file.path, file.relative, std::move(hit->side_effect_sources));
        result.cached = true;
        return result;
      }
    }
  }
  std::int64_t changed = 0;
  std::expected<std::string, std::string> text =
      read_source(file.path, key ? &changed : nullptr, cached != nullptr ? cached->max_file_bytes : kDefaultMaxSourceFileBytes);
  if (!text) return AnalyzedFile{.unreadable = std::move(text).error()};
  AnalyzedFile result;
  result.bytes = text->size();
  ModuleSurface surface = scan_file_surface(file.relative, *text);
  std::vector<std::string> side_effects;
  if (surface.unsure) {
    log::debug(kAnalyzerLogTarget, "Parsing {}: the scan met {} at byte {}", file.path, surface.unsure_reason,
               surface.unsure_offset);
    const std::unique_ptr<FileAnalysis> analysis = parse_source(file.path, file.relative, std::move(*text));
    take_tree_records(*analysis, file.relative, result, side_effects);
    result.parsed = true;
  } else {
    result.imports = std::move(surface.imports);
    result.exports = std::move(surface.exports);
    side_effects = std::move(surface.side_effect_sources);
  }
  log::debug(kAnalyzerLogTarget, "Scanned {}: {} imports, {} exports", file.relative, result.imports.size(),
             result.exports.size());
  if (key) {
    if (changed != 0 && changed + kSettledNanos < cached->ids_asked_at_ns) {
      // The index reads no identifiers: the entry keeps none.
      static const IdentifierSet kNoIdentifiers;
      cached->cache->add(std::move(*key), SurfaceParts{.imports = result.imports,
                                                       .exports = result.exports,
                                                       .side_effect_sources = side_effects,
                                                       .identifiers = kNoIdentifiers});
    }
  }
  result.entry = std::make_unique<IndexedFile>(file.path, file.relative, std::move(side_effects));
  return result;
}

// The stages of the build in the call's profiler, when it has one that is enabled.
class StageRecorder {
 public:
  explicit StageRecorder(Profiler* profiler) : profiler_(profiler != nullptr && profiler->enabled() ? profiler : nullptr) {}
  void start() {
    if (profiler_ != nullptr) start_ = profiler_->now();
  }
  void stop(Stage stage, std::uint64_t count) {
    if (profiler_ != nullptr) profiler_->add_stage(stage, start_, count);
  }

 private:
  Profiler* profiler_;
  std::uint64_t start_ = 0;
};

// Reads the steady clock only when there is somewhere to put the time.
class StageClock {
 public:
  explicit StageClock(bool enabled) : enabled_(enabled), last_(enabled ? steady_clock_nanos() : 0) {}
  void lap(std::uint64_t* into) {
    if (!enabled_) return;
    const std::uint64_t now = steady_clock_nanos();
    *into = now - last_;
    last_ = now;
  }

 private:
  bool enabled_;
  std::uint64_t last_;
};

// Resolves (importing file, specifier) pairs on the pool, the files of one directory together:
// where the resolver answers alike for every file of the directory, each distinct specifier of
// the directory is resolved once, or taken from `memo`, which then keeps the new answers that
// came from the resolver's questions alone. The answers are those of one resolve_specifier call per pair:
// `targets[i]` is pair i's resolved path (owned by `answers`, shared by the pairs of one
// directory and specifier) or nullptr.
struct ResolvedPairs {
  std::vector<const std::string*> targets;
  std::vector<std::deque<std::string>> answers;  // per directory
};

template <class File, class Specifier>
ResolvedPairs resolve_by_directory(const Resolver& resolver, const std::string& root,
                                   const WorkspaceSpecifiers& workspace, std::size_t count, File&& file_of,
                                   Specifier&& specifier_of, std::size_t workers, ResolutionMemo* memo) {
  // The pairs of each directory, in pair order. Pairs come file by file: a file's directory is
  // looked up once.
  TextMap<std::size_t> group_of;
  std::vector<std::vector<std::uint32_t>> groups;
  std::string_view last_file;
  std::size_t last_group = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view file = file_of(i);
    if (i == 0 || file.data() != last_file.data() || file.size() != last_file.size()) {
      const std::size_t slash = file.rfind('/');
      const std::string_view directory = slash == std::string_view::npos ? std::string_view() : file.substr(0, slash);
      auto [it, added] = group_of.try_emplace(std::string(directory), groups.size());
      if (added) groups.emplace_back();
      last_file = file;
      last_group = it->second;
    }
    groups[last_group].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::string_view> directories(groups.size());
  for (const auto& [directory, group] : group_of) directories[group] = directory;
  ResolvedPairs resolved{.targets = std::vector<const std::string*>(count), .answers = {}};
  resolved.answers.resize(groups.size());
  // Per directory, the answers to keep in the memo, encoded, and their count.
  std::vector<std::pair<std::string, std::size_t>> fresh(memo != nullptr ? groups.size() : 0);
  parallel_for(
      groups.size(),
      [&](std::size_t g) {
        const std::vector<std::uint32_t>& members = groups[g];
        std::deque<std::string>& answers = resolved.answers[g];
        const std::string_view first_file = file_of(members.front());
        // A lone file is answered alike too, when the memo can keep its directory's answers.
        const bool alike = (members.size() > 1 || memo != nullptr) && !first_file.starts_with('/') &&
                           resolver.answers_alike_in(join_path(root, directories[g]));
        std::unordered_map<std::string_view, const std::string*> answered;  // specifier → its answer
        for (const std::uint32_t i : members) {
          const std::string_view specifier = specifier_of(i);
          if (alike) {
            if (const auto known = answered.find(specifier); known != answered.end()) {
              resolved.targets[i] = known->second;
              continue;
            }
            if (memo != nullptr) {
              if (const std::optional<std::string>* kept = memo->find(directories[g], specifier)) {
                const std::string* answer = *kept ? &**kept : nullptr;
                resolved.targets[i] = answer;
                answered.emplace(specifier, answer);
                continue;
              }
            }
          }
          bool by_resolver_alone = true;
          std::optional<std::string> target =
              resolve_specifier(resolver, root, workspace, file_of(i), specifier, &by_resolver_alone);
          const std::string* answer = target ? &answers.emplace_back(std::move(*target)) : nullptr;
          resolved.targets[i] = answer;
          if (!alike) continue;
          answered.emplace(specifier, answer);
          if (memo != nullptr && by_resolver_alone) {
            ResolutionMemo::encode_answer(fresh[g].first, specifier, answer);
            ++fresh[g].second;
          }
        }
      },
      workers);
  for (std::size_t g = 0; g < fresh.size(); ++g) {
    memo->add(std::string(directories[g]), std::move(fresh[g].first), fresh[g].second);
  }
  return resolved;
}

}  // namespace

bool has_source_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".ts" alone has no extension
  const std::string_view extension = name.substr(dot + 1);
  return std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), extension) !=
         std::end(kSourceExtensions);
}

bool path_order_less(std::string_view a, std::string_view b) { return compare_path_order(a, b) < 0; }

bool is_plain_path(std::string_view path) {
  if (path.empty() || path.ends_with('/') || path == "." || path.starts_with("./") || path.ends_with("/.")) return false;
  return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos;
}

bool plain_path_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t i = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
  if (i == n) return a.size() < b.size();
  const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
  return rank(a[i]) < rank(b[i]);
}


IndexedFile::IndexedFile(std::string path, std::string relative, std::vector<std::string> side_effect_sources)
    : path_(std::move(path)), relative_(std::move(relative)), side_effect_sources_(std::move(side_effect_sources)) {}

IndexedFile::IndexedFile(std::unique_ptr<FileAnalysis> analysis, std::vector<std::string> side_effect_sources)
    : side_effect_sources_(std::move(side_effect_sources)), analysis_(std::move(analysis)) {
  state_.store(kReady, std::memory_order_release);
}

const FileAnalysis* IndexedFile::analysis(Profiler* profiler) const {
  // The first thread to ask parses; the others wait for it. When its parse throws, the file is
  // left unparsed for the next to try.
  for (std::uint8_t state = state_.load(std::memory_order_acquire); state != kReady;
       state = state_.load(std::memory_order_acquire)) {
    if (state == kParsing) {
      state_.wait(kParsing, std::memory_order_acquire);
    } else if (state_.compare_exchange_strong(state, kParsing, std::memory_order_acq_rel)) {
      try {
        const std::uint64_t start = profiler != nullptr ? profiler->now() : 0;
        if (std::expected<std::string, std::string> text = read_source(path_)) {
          analysis_ = parse_source(path_, relative_, std::move(*text));
          analysis_->tree.release_parents();
        }
        if (profiler != nullptr) profiler->add_stage(Stage::ParseBind, start, analysis_ ? 1 : 0);
      } catch (...) {
        analysis_.reset();
        state_.store(kIdle, std::memory_order_release);
        state_.notify_all();
        throw;
      }
      state_.store(kReady, std::memory_order_release);
      state_.notify_all();
    }
  }
  return analysis_.get();
}

std::optional<std::string> IndexedFile::read_text() const {
  if (path_.empty()) return std::nullopt;
  std::expected<std::string, std::string> text = read_source(path_);
  if (!text) return std::nullopt;
  return std::move(*text);
}

const FileAnalysis* SemanticIndex::file(std::string_view path) const {
  const auto it = files.find(path);
  return it == files.end() ? nullptr : it->second->analysis(profiler.get());
}

const FileAnalysis* SemanticIndex::parsed_file(std::string_view path) const {
  const auto it = files.find(path);
  return it == files.end() ? nullptr : it->second->parsed();
}

void SemanticIndex::prepare(const std::vector<std::string_view>& paths) const {
  std::vector<const IndexedFile*> pending;
  for (const std::string_view path : paths) {
    const auto it = files.find(path);
    if (it != files.end() && it->second->parsed() == nullptr) pending.push_back(it->second.get());
  }
  std::ranges::sort(pending);
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  Profiler* const timing = profiler.get();
  parallel_for(pending.size(), [&](std::size_t i) { (void)pending[i]->analysis(timing); });
}

void SemanticIndex::add_parsed(std::string path, std::unique_ptr<FileAnalysis> analysis) {
  files.insert_or_assign(std::move(path), std::make_unique<IndexedFile>(std::move(analysis)));
}

const std::vector<std::string>* SemanticIndex::side_effect_sources(std::string_view path) const {
  const auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second->side_effect_sources();
}

const std::vector<ExportRecord>* SemanticIndex::exports_of(std::string_view path) const {
  const auto it = exports.find(path);
  return it == exports.end() ? nullptr : &it->second;
}

const std::vector<ImportIndexEntry>* SemanticIndex::importers_of(std::string_view target,
                                                                 std::string_view imported) const {
  const auto it = import_index.find(std::pair<std::string_view, std::string_view>(target, imported));
  return it == import_index.end() ? nullptr : &it->second;
}

const std::vector<ReexportEntry>* SemanticIndex::reexporters_of(std::string_view target) const {
  const auto it = reexport_index.find(target);
  return it == reexport_index.end() ? nullptr : &it->second;
}

std::vector<SourceFile> collect_source_files(const std::vector<Project>& projects, const std::string& root,
                                             DirectoryListings* listings) {
  // Each source root walked on the pool; the files and the records taken in project order.
  struct Walked {
    std::vector<SourceFile> files;
    std::optional<std::string> missing_root;
    std::vector<std::string> warnings;
    DirectoryListings listings;
  };
  std::vector<Walked> walked = parallel_map<Walked>(projects.size(), [&](std::size_t i) {
    Walked out;
    // A source root outside the workspace is never walked (the pipeline says so, and reads the
    // project's root instead where it can).
    const std::string normal = lexically_normal(projects[i].source_root);
    if (projects[i].source_root.starts_with('/') || normal == ".." || normal.starts_with("../")) return out;
    std::string walk_root = join_path(root, normalize_root(projects[i].source_root));
    while (walk_root.size() > 1 && walk_root.back() == '/') walk_root.pop_back();
    struct stat st {};
    if (walk_root.find('\0') != std::string::npos || ::stat(walk_root.c_str(), &st) != 0) {
      out.missing_root = std::move(walk_root);
      return out;
    }
    SourceWalk walk(out.files, out.warnings, strip_path_prefix(walk_root, root),
                    listings != nullptr ? &out.listings : nullptr);
    walk.walk(walk_root, S_ISDIR(st.st_mode));
    return out;
  });
  std::size_t total = 0;
  for (const Walked& one : walked) total += one.files.size();
  std::vector<SourceFile> files;
  files.reserve(total);
  for (Walked& one : walked) {
    if (one.missing_root) log::warn(kAnalyzerLogTarget, "Source root does not exist: {}", *one.missing_root);
    for (const std::string& warning : one.warnings) {
      log::warn(kAnalyzerLogTarget, "Failed to read directory entry: {}", warning);
    }
    std::move(one.files.begin(), one.files.end(), std::back_inserter(files));
    if (listings != nullptr) {
      for (auto& [directory, entries] : one.listings) listings->insert_or_assign(directory, std::move(entries));
    }
  }
  return files;
}

std::vector<SourceFile> collect_files_outside_source_roots(const std::vector<Project>& projects,
                                                           const std::string& root) {
  if (projects.empty()) return {};
  WalkOptions options;
  options.root = root;
  for (const char* glob : {"!node_modules/", "!dist/", "!build/", "!__fixtures__/", "!.*"}) {
    (void)options.overrides.add(glob);
  }
  for (const Project& project : projects) {
    // The source root relative to the workspace root, by components; one outside it is not pruned.
    std::optional<std::string> relative = strip_path_prefix(join_path(root, project.source_root), root);
    if (!relative) continue;
    const std::string normalized = normalize_root(*relative);
    if (normalized.empty()) return {};  // the whole workspace is a source root
    // A name that the override syntax would read as a pattern is left to the walk (its files are
    // then found twice, and the build keeps one).
    if (normalized.find_first_of("*?[]{}\\!# ") != std::string::npos) continue;
    (void)options.overrides.add("!/" + normalized);
  }
  std::vector<SourceFile> files;
  Walker(std::move(options))
      .walk(
          [&](const WalkEntry& entry) {
            if (entry.kind != EntryKind::File || !has_source_extension(entry.relative)) return;
            files.push_back({.path = std::string(entry.path), .relative = std::string(entry.relative)});
          },
          [](std::string_view message) {
            log::warn(kAnalyzerLogTarget, "Failed to read directory entry: {}", message);
          });
  return files;
}

std::vector<SourceFile> walk_workspace_sources(const std::vector<Project>& projects, const std::string& root,
                                               DirectoryListings* listings) {
  // The source roots and the rest of the workspace, walked side by side; overlapping source roots
  // reach some files twice, and the first one is kept.
  std::vector<SourceFile> sources;
  std::vector<SourceFile> outside;
  parallel_for(2, [&](std::size_t i) {
    if (i == 0) {
      sources = collect_source_files(projects, root, listings);
    } else {
      outside = collect_files_outside_source_roots(projects, root);
    }
  });
  log::debug(kAnalyzerLogTarget, "Found {} source files outside every source root", outside.size());
  std::move(outside.begin(), outside.end(), std::back_inserter(sources));
  // The walks make plain paths; sorting those byte by byte gives the same order, faster.
  if (std::ranges::all_of(sources, [](const SourceFile& file) { return is_plain_path(file.relative); })) {
    std::stable_sort(sources.begin(), sources.end(),
                     [](const SourceFile& a, const SourceFile& b) { return plain_path_less(a.relative, b.relative); });
  } else {
    std::stable_sort(sources.begin(), sources.end(),
                     [](const SourceFile& a, const SourceFile& b) { return path_order_less(a.relative, b.relative); });
  }
  sources.erase(std::unique(sources.begin(), sources.end(),
                            [](const SourceFile& a, const SourceFile& b) {
                              return compare_path_order(a.relative, b.relative) == 0;
                            }),
                sources.end());
  return sources;
}

SemanticIndex build_semantic_index(const std::vector<Project>& projects, const std::string& root,
                                   std::shared_ptr<Profiler> profiler, IndexBuildTimings* timings) {
  return build_semantic_index(projects, root, std::move(profiler), timings, 0);
}

SemanticIndex build_semantic_index(const std::vector<Project>& projects, const std::string& root,
                                   std::shared_ptr<Profiler> profiler, IndexBuildTimings* timings,
                                   std::size_t workers, IndexMode mode, const IndexInputs* inputs) {
  SemanticIndex index;
  index.projects = projects;
  index.profiler = std::move(profiler);
  StageRecorder stage(index.profiler.get());
  stage.start();
  index.specifier_prefixes = build_specifier_prefixes(root, index.projects);
  stage.stop(Stage::Inputs, 0);
  StageClock clock(timings != nullptr);
  stage.start();

  const bool walked_here = inputs == nullptr || inputs->sources == nullptr;
  std::shared_ptr<DirectoryListings> listings =
      walked_here ? std::make_shared<DirectoryListings>() : inputs->listings;
  std::vector<SourceFile> sources =
      walked_here ? walk_workspace_sources(index.projects, root, listings.get()) : std::move(*inputs->sources);
  if (timings != nullptr) clock.lap(&timings->walk_nanos);
  if (walked_here) stage.stop(Stage::Walk, sources.size());
  stage.start();

  // Every file on the pool, merged in file order here.
  std::vector<std::optional<AnalyzedFile>> analyzed = parallel_map<std::optional<AnalyzedFile>>(
      sources.size(),
      [&](std::size_t i) {
        return mode == IndexMode::Full
                   ? analyze_file(sources[i], inputs != nullptr ? inputs->max_file_bytes : kDefaultMaxSourceFileBytes)
                   : scan_file(sources[i], inputs);
      },
      workers);
  std::vector<const std::string*> indexed;  // keys of `files`, in file order
  indexed.reserve(sources.size());
  index.files.reserve(sources.size());
  index.imports.reserve(sources.size());
  index.exports.reserve(sources.size());
  std::size_t source_bytes = 0;
  std::size_t import_count = 0;
  std::size_t parsed_count = 0;
  std::size_t cached_count = 0;
  for (std::size_t i = 0; i < analyzed.size(); ++i) {
    if (analyzed[i] && !analyzed[i]->unreadable.empty()) {
      index.unreadable.emplace_back(sources[i].relative, std::move(analyzed[i]->unreadable));
      analyzed[i].reset();
    }
  }
  for (const std::optional<AnalyzedFile>& file : analyzed) {
    if (!file) continue;
    source_bytes += file->bytes;
    import_count += file->imports.size();
    parsed_count += file->parsed ? 1 : 0;
    cached_count += file->cached ? 1 : 0;
  }
  // The three maps filled at once, each in file order.
  parallel_for(
      3,
      [&](std::size_t map) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
          if (!analyzed[i]) continue;
          const std::string& relative = sources[i].relative;
          if (map == 0) {
            // The key in `files`, which the import index's entries view.
            indexed.push_back(&index.files.emplace(relative, std::move(analyzed[i]->entry)).first->first);
          } else if (map == 1) {
            index.imports.emplace(relative, std::move(analyzed[i]->imports));
          } else {
            index.exports.emplace(relative, std::move(analyzed[i]->exports));
          }
        }
      },
      workers);
  std::vector<std::optional<AnalyzedFile>>().swap(analyzed);
  if (timings != nullptr) {
    clock.lap(&timings->analyze_nanos);
    timings->files = indexed.size();
    timings->source_bytes = source_bytes;
    timings->imports = import_count;
    timings->parsed = parsed_count;
    timings->cached = cached_count;
  }
  stage.stop(mode == IndexMode::Full ? Stage::ParseBind : Stage::Scan, mode == IndexMode::Full ? parsed_count : indexed.size());
  if (inputs != nullptr && inputs->scanned) inputs->scanned();

  stage.start();
  index.listings = std::move(listings);
  ResolverSettings settings = build_resolver_settings(root, index.projects);
  settings.listings = index.listings;
  ResolutionMemo* const memo = inputs != nullptr ? inputs->resolutions : nullptr;
  const std::string context = memo != nullptr ? resolution_context(root, index.projects, index.specifier_prefixes, settings)
                                              : std::string();
  index.resolver = std::make_shared<const Resolver>(std::move(settings));
  const Resolver& resolver = *index.resolver;
  const WorkspaceSpecifiers workspace(index.projects, index.specifier_prefixes);
  stage.stop(Stage::Inputs, 0);
  stage.start();
  std::size_t resolved_count = 0;

  // Every (file, import) and (file, re-export) pair resolved on the pool in one pass, so that a
  // directory's specifiers are resolved once for both.
  struct Pair {
    const std::string* file;
    const ImportRecord* import;      // or nullptr, for a re-export
    const ExportRecord* reexport;
  };
  std::vector<Pair> pairs;
  pairs.reserve(import_count);
  std::size_t reexport_count = 0;
  for (const std::string* file : indexed) {
    for (const ImportRecord& record : index.imports.find(*file)->second) pairs.push_back({file, &record, nullptr});
    for (const ExportRecord& record : index.exports.find(*file)->second) {
      if (!record.source) continue;
      pairs.push_back({file, nullptr, &record});
      ++reexport_count;
    }
  }
  if (memo != nullptr) memo->confirm(context, resolver);
  const ResolvedPairs resolved = resolve_by_directory(
      resolver, root, workspace, pairs.size(), [&](std::size_t i) -> std::string_view { return *pairs[i].file; },
      [&](std::size_t i) -> std::string_view {
        return pairs[i].import != nullptr ? std::string_view(pairs[i].import->source)
                                          : std::string_view(*pairs[i].reexport->source);
      },
      workers, memo);

  index.import_index.reserve(pairs.size() - reexport_count);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string* target = resolved.targets[i];
    if (target == nullptr || pairs[i].import == nullptr) continue;
    const ImportRecord& record = *pairs[i].import;
    auto it = index.import_index.find(std::pair<std::string_view, std::string_view>(*target, record.imported));
    if (it == index.import_index.end()) {
      it = index.import_index.emplace(std::pair(*target, record.imported), std::vector<ImportIndexEntry>{}).first;
    }
    it->second.push_back(
        {.importer = *pairs[i].file, .local = record.local, .source = record.source, .is_dynamic = record.is_dynamic});
  }
  resolved_count += pairs.size() - reexport_count;
  if (log::enabled()) {
    std::unordered_set<std::string_view> symbols;
    for (const auto& [key, entries] : index.import_index) symbols.insert(key.second);
    log::debug(kAnalyzerLogTarget, "Built import index with {} entries covering {} unique symbols",
               index.import_index.size(), symbols.size());
  }
  if (timings != nullptr) clock.lap(&timings->resolve_nanos);

  // The re-export lists filled in file order while the importer lists are sorted on the pool
  // (pairs come in file order, so most lists are in order already).
  std::vector<std::vector<ImportIndexEntry>*> importer_lists;
  importer_lists.reserve(index.import_index.size());
  for (auto& [key, entries] : index.import_index) importer_lists.push_back(&entries);
  const auto fill_reexports = [&] {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const std::string* target = resolved.targets[i];
      if (target == nullptr || pairs[i].reexport == nullptr) continue;
      const ExportRecord& record = *pairs[i].reexport;
      auto it = index.reexport_index.find(std::string_view(*target));
      if (it == index.reexport_index.end()) it = index.reexport_index.emplace(*target, std::vector<ReexportEntry>{}).first;
      it->second.push_back({.barrel = *pairs[i].file,
                            .exported = record.exported,
                            .local = record.local ? std::optional<std::string_view>(*record.local) : std::nullopt,
                            .source = *record.source});
    }
  };
  const auto importer_less = [](const ImportIndexEntry& a, const ImportIndexEntry& b) {
    const int order = compare_path_order(a.importer, b.importer);
    return order != 0 ? order < 0 : a.local < b.local;
  };
  parallel_for(
      1 + importer_lists.size(),
      [&](std::size_t i) {
        if (i == 0) return fill_reexports();
        std::vector<ImportIndexEntry>& entries = *importer_lists[i - 1];
        if (std::is_sorted(entries.begin(), entries.end(), importer_less)) return;
        std::stable_sort(entries.begin(), entries.end(), importer_less);
      },
      workers);
  log::debug(kAnalyzerLogTarget, "Built re-export index with {} source files re-exported from elsewhere",
             index.reexport_index.size());
  if (timings != nullptr) clock.lap(&timings->reexport_nanos);
  // Saved beside what follows the build, not beside the serial part of it above.
  if (memo != nullptr) memo->save_beside(index.resolver);
  stage.stop(Stage::Resolve, resolved_count + reexport_count);
  return index;
}

}  // namespace talvek::semantic
