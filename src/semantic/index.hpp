// The semantic index of a workspace: every source file under the projects' source roots and the
// workspace's modules outside them with its imports and exports, and two cross-file indexes: who
// imports which name of which file, and who re-exports from which file. A file's tree and semantic
// model are made once, when the analysis first asks for them. Built once per analysis; what it
// answers does not change afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/profiler.hpp"
#include "semantic/limits.hpp"
#include "semantic/model.hpp"
#include "semantic/positions.hpp"
#include "semantic/resolution_memo.hpp"
#include "semantic/resolver.hpp"
#include "semantic/syntax/tree.hpp"
#include "support/text_map.hpp"
#include "workspace/project.hpp"

namespace talvek::semantic {

inline constexpr std::string_view kAnalyzerLogTarget = "talvek::semantic::analyzer";

// One file's text with its tree, model and line starts. The tree, the model and the line index
// point into `text`, so the four live and move together: a FileAnalysis is held by pointer only.
struct FileAnalysis {
  std::string text;
  syntax::SyntaxTree tree;
  SemanticModel model;
  LineIndex lines;
  std::vector<std::uint32_t> top_level;  // the Program's children, for node_at
  // A .vue, .svelte, .astro or .mdx file: `text` is its program (component_program.hpp), and a
  // place in no declaration belongs to the component, its default export.
  bool component = false;

  // Parses `text` as the language of `path` (TypeScript for extensions the parser does not know;
  // a component file as its program) and binds its names. Never fails: syntax errors leave their
  // count in tree.error_count().
  static std::unique_ptr<FileAnalysis> create(std::string_view path, std::string text);

  FileAnalysis(const FileAnalysis&) = delete;
  FileAnalysis& operator=(const FileAnalysis&) = delete;

 private:
  FileAnalysis(std::string text_in, syntax::Language language, bool component_in);
};

struct ImportRecord {
  std::string imported;  // the name as written, "default", or "*" (namespace and dynamic imports)
  std::string local;     // the binding; "__dynamic_import_{n}" for the n-th dynamic import of the file
  std::string source;    // the specifier as written
  bool is_dynamic = false;

  bool operator==(const ImportRecord&) const = default;
};

struct ExportRecord {
  std::string exported;              // the exported name, "default" or "*"
  std::optional<std::string> local;  // export specifiers: the local (or, with a source, imported) name
  std::optional<std::string> source;  // export-all and specifier lists with `from`

  // `local` when present, else `exported`.
  const std::string& effective_local() const { return local ? *local : exported; }

  bool operator==(const ExportRecord&) const = default;
};

// Views into the index's own keys and import records, which stay where they are for the
// index's lifetime (moving the index moves no key nor record).
struct ImportIndexEntry {
  std::string_view importer;  // relative path of the importing file
  std::string_view local;
  std::string_view source;
  bool is_dynamic = false;

  bool operator==(const ImportIndexEntry&) const = default;
};

// Views of the index's keys and export records.
struct ReexportEntry {
  std::string_view barrel;  // relative path of the re-exporting file
  std::string_view exported;
  std::optional<std::string_view> local;
  std::string_view source;

  bool operator==(const ReexportEntry&) const = default;
};

// Hash maps keyed by text that can be looked up with a string_view.
using TextHash = TransparentTextHash;
struct TextPairHash {
  using is_transparent = void;
  std::size_t operator()(const std::pair<std::string, std::string>& key) const {
    return (*this)(std::pair<std::string_view, std::string_view>(key.first, key.second));
  }
  std::size_t operator()(std::pair<std::string_view, std::string_view> key) const {
    const std::size_t h = std::hash<std::string_view>{}(key.first);
    return h ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
struct TextPairEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::string_view(a.first) == std::string_view(b.first) &&
           std::string_view(a.second) == std::string_view(b.second);
  }
};

template <class V>
using TextMap = TextKeyedMap<V>;

// One source file of the index. Its records are in the index's maps, taken from a scan of its
// text (or, where the scan was unsure, from its tree); its full analysis is made the first time
// it is asked for, from the file read again, and kept.
class IndexedFile {
 public:
  // A file to parse when asked: `path` to read it from, `relative` to name it.
  IndexedFile(std::string path, std::string relative, std::vector<std::string> side_effect_sources);
  // A file parsed already.
  explicit IndexedFile(std::unique_ptr<FileAnalysis> analysis, std::vector<std::string> side_effect_sources = {});

  IndexedFile(const IndexedFile&) = delete;
  IndexedFile& operator=(const IndexedFile&) = delete;

  // The analysis, made on the first call from whichever thread asks first; nullptr when the file
  // can no longer be read as UTF-8 text (logged). The time of a parse goes to `profiler`.
  const FileAnalysis* analysis(Profiler* profiler) const;
  // The analysis if it is made already; never parses.
  const FileAnalysis* parsed() const {
    return state_.load(std::memory_order_acquire) == kReady ? analysis_.get() : nullptr;
  }
  // The file's text read again (nullopt, logged, when it cannot be read as UTF-8, and for a file
  // that was parsed up front: its analysis holds the text).
  std::optional<std::string> read_text() const;
  // The import declarations that bind nothing, by specifier.
  const std::vector<std::string>& side_effect_sources() const { return side_effect_sources_; }

 private:
  std::string path_;
  std::string relative_;
  std::vector<std::string> side_effect_sources_;
  // Not a std::once_flag: an exception (a cancelled call, memory run out) must be able to leave
  // the parse, and unwinding through pthread_once ends the process.
  enum State : std::uint8_t { kIdle, kParsing, kReady };
  mutable std::atomic<std::uint8_t> state_{kIdle};
  mutable std::unique_ptr<FileAnalysis> analysis_;
};

// How the index is built: every file scanned and parsed when the analysis asks for it, or every
// file parsed up front (the reference the other is checked against).
enum class IndexMode { Lazy, Full };

// Keys are paths relative to the workspace root, '/'-separated, as the walk produced them.
// The text of a source file's bytes: UTF-16 after its byte-order mark as UTF-8, other bytes that
// are not UTF-8 as U+FFFD, UTF-8 as it is.
std::string decode_source_text(std::string bytes);

struct SemanticIndex {
  std::vector<Project> projects;
  // The source files that could not be read (unreadable, too large), with the reason, in path
  // order: what they import and export is unknown.
  std::vector<std::pair<std::string, std::string>> unreadable;
  std::vector<std::string> specifier_prefixes;
  TextMap<std::unique_ptr<IndexedFile>> files;
  TextMap<std::vector<ImportRecord>> imports;
  TextMap<std::vector<ExportRecord>> exports;
  // (resolved target, imported name) → importers, sorted by importer (path order), then local.
  std::unordered_map<std::pair<std::string, std::string>, std::vector<ImportIndexEntry>, TextPairHash, TextPairEqual>
      import_index;
  // resolved target → the files that re-export from it.
  TextMap<std::vector<ReexportEntry>> reexport_index;
  std::shared_ptr<Profiler> profiler;
  // What the walk read of the directories below the source roots, for every resolver of the call.
  std::shared_ptr<const DirectoryListings> listings;
  // The resolver that resolved the index's imports, with what it read of the file system, for
  // the reference finder of the same call.
  std::shared_ptr<const Resolver> resolver;

  // Whether the path is an indexed file.
  bool has_file(std::string_view path) const { return files.contains(path); }
  // The analysis of an indexed file (parsed now if it was not yet), or nullptr.
  const FileAnalysis* file(std::string_view path) const;
  // The analysis of an indexed file if it is parsed already, or nullptr.
  const FileAnalysis* parsed_file(std::string_view path) const;
  // Parses the indexed files among `paths` that are not parsed yet, side by side on the pool.
  void prepare(const std::vector<std::string_view>& paths) const;
  // Adds a file parsed already (tests, tools).
  void add_parsed(std::string path, std::unique_ptr<FileAnalysis> analysis);
  // The import declarations of an indexed file that bind nothing, or nullptr.
  const std::vector<std::string>* side_effect_sources(std::string_view path) const;
  const std::vector<ExportRecord>* exports_of(std::string_view path) const;
  const std::vector<ImportIndexEntry>* importers_of(std::string_view target, std::string_view imported) const;
  const std::vector<ReexportEntry>* reexporters_of(std::string_view target) const;
};

// Wall time of the stages of one build, for benchmarks and tools.
struct IndexBuildTimings {
  std::uint64_t walk_nanos = 0;      // collecting the source files
  std::uint64_t analyze_nanos = 0;   // reading and scanning (or parsing, binding and extracting), in parallel
  std::uint64_t resolve_nanos = 0;   // resolving every import, in parallel, and the import index's keys
  std::uint64_t reexport_nanos = 0;  // the re-export index, and the import index's lists sorted beside it
  std::size_t files = 0;
  std::size_t source_bytes = 0;
  std::size_t imports = 0;
  std::size_t parsed = 0;  // files parsed while building (every file in full mode; the unsure ones else)
  std::size_t cached = 0;  // files whose records came from the surface cache
};

struct SourceFile {
  std::string path;      // absolute (or as the walk reached it)
  std::string relative;  // relative to the workspace root; the full path when outside it
};

// Whether the path's file name has a source extension: ts, tsx, mts, cts, js, jsx, mjs or cjs, or
// that of a component file: vue, svelte, astro or mdx (".ts" alone has none).
bool has_source_extension(std::string_view path);

// The source files under every project's source root, in project order then walk order
// (dist, build, node_modules and dot-entries pruned; no ignore files; links not followed).
// With `listings`, every directory read whole goes in, with its entries.
std::vector<SourceFile> collect_source_files(const std::vector<Project>& projects, const std::string& root,
                                             DirectoryListings* listings = nullptr);

// The source files of the workspace that no project's source root holds: shared modules such as a
// root scripts/ or jest.config.*.js, and a project's files outside its source root. They belong to
// no project by being indexed, but their symbols can be followed into the files that import them.
// The walk honours ignore files and never enters node_modules, dist, build, __fixtures__,
// dot-entries or the source roots (walked already). Empty when a source root is the workspace root.
std::vector<SourceFile> collect_files_outside_source_roots(const std::vector<Project>& projects,
                                                           const std::string& root);

std::vector<ImportRecord> extract_imports(const syntax::SyntaxTree& tree, std::string_view relative_path);
std::vector<ExportRecord> extract_exports(const syntax::SyntaxTree& tree);
// The specifiers of the import declarations that bind nothing (`import "./polyfill"`,
// `import {} from "m"`), which give no import record, in source order.
std::vector<std::string> extract_side_effect_sources(const syntax::SyntaxTree& tree);

// The local bindings of the top-level import declarations of `file` that cover one of `lines`
// (1-based), in source order: a changed import line changes what those names stand for.
std::vector<std::string> import_bindings_on_lines(const FileAnalysis& file, const std::vector<std::uint32_t>& lines);

// `root` is the canonical workspace root. Never fails: unreadable files and directories are
// logged and left out. `timings`, when given, receives the stage times.
SemanticIndex build_semantic_index(const std::vector<Project>& projects, const std::string& root,
                                   std::shared_ptr<Profiler> profiler, IndexBuildTimings* timings = nullptr);

class SurfaceCache;

// What a build can be given instead of finding it itself. `sources`: the walk's answer, made
// beforehand (walk_workspace_sources; moved from). `cache` and `blob_ids`: the surfaces kept
// between calls (surface_cache.hpp) and the blob ids that key them, for a lazy build: a file
// with an id whose entry is there is neither read nor scanned, and the surface of a file read for
// want of one is added, but only when the file last changed well before `ids_asked_at_ns` (the
// realtime clock when the ids were asked), so that what was read is the content git gave the id of.
struct IndexInputs {
  std::vector<SourceFile>* sources = nullptr;
  std::shared_ptr<DirectoryListings> listings;  // what that walk read of the source roots' directories
  SurfaceCache* cache = nullptr;
  const TextMap<std::string>* blob_ids = nullptr;
  std::int64_t ids_asked_at_ns = 0;
  // Called once every file is scanned, before resolution: the cache and the ids are done with.
  std::function<void()> scanned;
  // The resolutions of the last call, taken where they still hold, and this call's kept for the next.
  ResolutionMemo* resolutions = nullptr;
  // Source files larger than this are not read (SemanticIndex::unreadable).
  std::size_t max_file_bytes = kDefaultMaxSourceFileBytes;
};

// Every source file the index takes: those below the source roots and those outside them, in
// path order, each once; with `listings`, the directories below the source roots as read.
std::vector<SourceFile> walk_workspace_sources(const std::vector<Project>& projects, const std::string& root,
                                               DirectoryListings* listings = nullptr);

// The same on `workers` threads (0: worker_count(), one per available CPU), built as `mode` says.
SemanticIndex build_semantic_index(const std::vector<Project>& projects, const std::string& root,
                                   std::shared_ptr<Profiler> profiler, IndexBuildTimings* timings,
                                   std::size_t workers, IndexMode mode = IndexMode::Lazy,
                                   const IndexInputs* inputs = nullptr);

// Path order: component by component, each compared byte-wise ("a/x.ts" < "a-b/x.ts"); empty
// and "." components are skipped.
bool path_order_less(std::string_view a, std::string_view b);
// Whether the path has no empty and no "." component: path order reads it as it is written.
bool is_plain_path(std::string_view path);
// path_order_less for plain paths, byte by byte ('/' before every other byte), faster.
bool plain_path_less(std::string_view a, std::string_view b);

// The value of a string literal given with its quotes: the usual escapes decoded (`\n`, `\xHH`,
// `\uXXXX`, `\u{...}`, legacy octal, line continuations); a lone surrogate becomes U+FFFD.
std::string string_literal_value(std::string_view literal);

// Whether the ImportExpression `node` is a dynamic import, not the `import("m")` of a type
// (`typeof import("m")`, `import("m").T` in a type position).
bool is_dynamic_import(const syntax::SyntaxTree& tree, std::uint32_t node);

}  // namespace talvek::semantic
