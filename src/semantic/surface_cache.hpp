// Module surfaces kept between calls, keyed by the git blob id of the content they were read
// from, in one pack file per analyser version. An entry is a file's final records: what the scan
// gave, or, for a file the scan was unsure of, what the full parse gave (stored as a surface with
// `unsure` false and the tree's records). A file whose blob id finds an entry needs no scan and
// no parse for its imports, exports and identifiers.
//
// Pack layout (little-endian), `surfaces-<version>.bin` in the cache directory:
//   header: magic "TLVKSURF", u32 format, u32 version size, u64 entry count, u64 index offset,
//           u64 index size, u64 checksum of the header fields, the version and the index
//   the version text
//   payloads, one per entry
//   index: per entry u32 key size, u32 payload size, u64 payload offset, u64 payload checksum, key
// The file must end where the index ends. A payload is checked against its checksum when its
// entry is looked up, so that opening reads and checks only the header and the index, and the
// entries are decoded on the threads that look them up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/surface.hpp"
#include "support/error.hpp"

namespace talvek::semantic {

inline constexpr std::string_view kSurfaceCacheLogTarget = "talvek::semantic::surface_cache";

// The parts of a surface to store, as views of records kept elsewhere.
struct SurfaceParts {
  const std::vector<ImportRecord>& imports;
  const std::vector<ExportRecord>& exports;
  const std::vector<std::string>& side_effect_sources;
  const IdentifierSet& identifiers;
  bool unsure = false;
  std::string_view unsure_reason;
  std::uint32_t unsure_offset = 0;
};

class SurfaceCache {
 public:
  // The pack of `version_key` in `directory` ("" is "."). Never fails: a pack that is missing,
  // unreadable, of another version or damaged is an empty cache (logged at debug; damage at warn).
  static SurfaceCache open(std::string directory, std::string_view version_key);

  SurfaceCache(SurfaceCache&&) noexcept;
  SurfaceCache& operator=(SurfaceCache&&) noexcept;
  ~SurfaceCache();

  // Entries are keyed by surface_cache_key (any text that is not empty works).
  // A copy of the surface stored for the key, for the caller to keep (or move its records out
  // of), or nothing when there is none or its entry is damaged. The `unsure_reason` of a surface
  // stored as unsure points into the cache. Safe to call from many threads at once, also beside add.
  std::optional<ModuleSurface> find(std::string_view key) const;

  // Stores the surface for the next save; a key already added keeps its first surface. Safe to
  // call from many threads at once, also beside find.
  void add(std::string key, ModuleSurface surface);
  void add(std::string key, const SurfaceParts& surface);

  // Leaves the key's entry out of the next save (what was added for it may have been read from
  // another content, see paths_not_confirmed); look-ups in this run still find it.
  void forget(std::string_view key);

  // Writes the pack when anything was added: the entries added and those found in this run (the
  // rest is dropped, so that the pack follows the work tree instead of growing), into a new file
  // in the directory (created when missing) that then replaces the pack by a rename; packs of
  // other versions there are removed. Not at the same time as add or forget. The error (logged
  // at debug) is for the caller to ignore: the cache only ever saves time.
  [[nodiscard]] Result<void> save();

  std::size_t loaded_entries() const;  // the entries of the pack read by open
  std::size_t added_entries() const;
  const std::string& pack_path() const;

 private:
  struct State;
  explicit SurfaceCache(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The key of a file's entry: its blob id and how its path makes the index read it (a component
// format, else the parser's language), since the same bytes read as .tsx and as .ts, or as .vue
// and as .ts, give different surfaces.
std::string surface_cache_key(std::string_view blob_id, std::string_view path);

// The key that a pack is valid for: the add-on's version, a hash of the sources whose change can
// change a surface or the records of a parse (taken by the build, cmake/surface_cache_version.cmake),
// and the pack format's number.
std::string surface_cache_version();

// The cache directory for the option `cacheDir`: an absolute path as it is, a relative one below
// `workspace_root`, and when absent (or empty) `<workspace_root>/node_modules/.cache/talvek`.
std::string surface_cache_directory(const std::optional<std::string>& option, std::string_view workspace_root);

}  // namespace talvek::semantic
