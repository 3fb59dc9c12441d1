#include "semantic/surface_cache.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "semantic/pack_io.hpp"
#include "semantic/script_blocks.hpp"
#include "semantic/surface_cache_version.hpp"  // generated: the package version and the sources' hash
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek::semantic {

namespace {

using pack::checksum;
using pack::put;
using pack::put_text;
using pack::Reader;

constexpr std::array<char, 8> kMagic = {'T', 'L', 'V', 'K', 'S', 'U', 'R', 'F'};
constexpr std::uint32_t kFormat = 1;
// magic, format, version size, entry count, index offset, index size, checksum
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8 + 8 + 8;
constexpr std::size_t kChecksummedHeader = kHeaderSize - 8;
// key size, payload size, payload offset, payload checksum
constexpr std::size_t kIndexRecordSize = 4 + 4 + 8 + 8;
constexpr std::size_t kShardCount = 16;
constexpr std::size_t kWriteBuffer = 1 << 20;

// A surface as a payload: the lists in order, each with its length; the identifier hashes raw.
void encode(const SurfaceParts& surface, std::string& out) {
  out.clear();
  put<std::uint32_t>(out, static_cast<std::uint32_t>(surface.imports.size()));
  for (const ImportRecord& record : surface.imports) {
    put<std::uint8_t>(out, record.is_dynamic ? 1 : 0);
    put_text(out, record.imported);
    put_text(out, record.local);
    put_text(out, record.source);
  }
  put<std::uint32_t>(out, static_cast<std::uint32_t>(surface.exports.size()));
  for (const ExportRecord& record : surface.exports) {
    put<std::uint8_t>(out, static_cast<std::uint8_t>((record.local ? 1 : 0) | (record.source ? 2 : 0)));
    put_text(out, record.exported);
    if (record.local) put_text(out, *record.local);
    if (record.source) put_text(out, *record.source);
  }
  put<std::uint32_t>(out, static_cast<std::uint32_t>(surface.side_effect_sources.size()));
  for (const std::string& source : surface.side_effect_sources) put_text(out, source);
  put<std::uint8_t>(out, surface.unsure ? 1 : 0);
  put<std::uint32_t>(out, surface.unsure_offset);
  put_text(out, surface.unsure_reason);
  const std::vector<std::uint64_t>& hashes = surface.identifiers.hashes();
  put<std::uint32_t>(out, static_cast<std::uint32_t>(hashes.size()));
  out.append(reinterpret_cast<const char*>(hashes.data()), hashes.size() * sizeof(std::uint64_t));
}

// The surface of a payload; the unsure reason points into the payload. False when the payload is
// not one that `encode` writes.
bool decode(std::string_view payload, ModuleSurface& surface) {
  Reader in(payload);
  const std::size_t imports = in.count(1 + 3 * 4);
  surface.imports.resize(imports);
  for (ImportRecord& record : surface.imports) {
    record.is_dynamic = in.get<std::uint8_t>() != 0;
    record.imported = in.text();
    record.local = in.text();
    record.source = in.text();
  }
  const std::size_t exports = in.count(1 + 4);
  surface.exports.resize(exports);
  for (ExportRecord& record : surface.exports) {
    const auto flags = in.get<std::uint8_t>();
    if (flags > 3) return false;
    record.exported = in.text();
    if (flags & 1) record.local = std::string(in.text());
    if (flags & 2) record.source = std::string(in.text());
  }
  const std::size_t sources = in.count(4);
  surface.side_effect_sources.resize(sources);
  for (std::string& source : surface.side_effect_sources) source = in.text();
  const auto unsure = in.get<std::uint8_t>();
  surface.unsure = unsure != 0;
  surface.unsure_offset = in.get<std::uint32_t>();
  surface.unsure_reason = in.text();
  const std::size_t hash_count = in.count(sizeof(std::uint64_t));
  const std::string_view raw = in.bytes(hash_count * sizeof(std::uint64_t));
  if (!in.at_end() || unsure > 1) return false;
  std::vector<std::uint64_t> hashes(hash_count);
  if (!raw.empty()) std::memcpy(hashes.data(), raw.data(), raw.size());
  // A set out of order would answer "absent" for a name that is there.
  if (!std::ranges::is_sorted(hashes)) return false;
  surface.identifiers = IdentifierSet::from_sorted_hashes(std::move(hashes));
  return true;
}

enum SlotStatus : std::uint8_t { kUnread, kFound, kDamaged };

// An entry of the pack read by open. Its payload is checked and decoded at each look-up; the
// status says whether it was found good (so that save keeps it) or damaged.
struct Slot {
  std::string_view key;
  std::string_view payload;
  std::uint64_t checksum = 0;
  mutable std::atomic<std::uint8_t> status{kUnread};
};

struct Shard {
  mutable std::shared_mutex mutex;
  TextMap<std::string> entries;  // payloads
};

std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The version as a file-name part: bytes other than letters, digits, '.', '-' and '_' become '_'.
std::string file_name_part(std::string_view version) {
  std::string out(version);
  for (char& c : out) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return out;
}

// Buffered writes to a descriptor; the first failure is kept and later writes are skipped.
class PackWriter {
 public:
  explicit PackWriter(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }

  std::uint64_t offset() const { return offset_; }
  int error() const { return error_; }

  void write(std::string_view data) {
    offset_ += data.size();
    if (buffer_.size() + data.size() > kWriteBuffer) flush();
    if (data.size() >= kWriteBuffer) {
      write_all(data);
    } else {
      buffer_.append(data);
    }
  }
  void flush() {
    write_all(buffer_);
    buffer_.clear();
  }

 private:
  void write_all(std::string_view data) {
    while (error_ == 0 && !data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  int fd_;
  std::string buffer_;
  std::uint64_t offset_ = 0;
  int error_ = 0;
};

}  // namespace

struct SurfaceCache::State {
  std::string directory;
  std::string version;
  std::string pack_path;
  std::unique_ptr<char[]> pack;  // the pack's bytes, which the slots' views point into
  std::size_t slot_count = 0;
  std::unique_ptr<Slot[]> slots;
  // Open addressing: per place the slot number + 1 (0 for a free place) and the key hash's high
  // half, so that most places of other keys are passed over without reading their key.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> table;
  std::array<Shard, kShardCount> shards;
  std::atomic<std::size_t> added{0};
  std::mutex forgotten_mutex;
  std::unordered_set<std::string> forgotten;

  const Slot* loaded(std::string_view key) const {
    if (table.empty()) return nullptr;
    const std::size_t mask = table.size() - 1;
    const std::size_t hash = key_hash(key);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const auto [at, place_tag] = table[i];
      if (at == 0) return nullptr;
      if (place_tag == tag && slots[at - 1].key == key) return &slots[at - 1];
    }
  }

  const Shard& shard_of(std::string_view key) const { return shards[(key_hash(key) >> 7) % kShardCount]; }
  Shard& shard_of(std::string_view key) { return shards[(key_hash(key) >> 7) % kShardCount]; }

  // The slot's surface, or nothing when its payload is damaged.
  std::optional<ModuleSurface> decoded(const Slot& slot) const {
    if (slot.status.load(std::memory_order_relaxed) != kDamaged) {
      std::optional<ModuleSurface> surface(std::in_place);
      if (checksum(slot.payload) == slot.checksum && decode(slot.payload, *surface)) {
        slot.status.store(kFound, std::memory_order_relaxed);
        return surface;
      }
      if (slot.status.exchange(kDamaged, std::memory_order_relaxed) != kDamaged) {
        log::warn(kSurfaceCacheLogTarget, "Surface cache entry {} in {} is damaged; the file is read again",
                  debug_quoted(slot.key), debug_path(pack_path));
      }
    }
    return std::nullopt;
  }

  // Reads and checks the header and the index of the pack; false (with the reason) when damaged.
  bool load(std::string_view bytes, std::string& reason);
};

bool SurfaceCache::State::load(std::string_view bytes, std::string& reason) {
  Reader header(bytes.substr(0, kHeaderSize));
  const std::string_view magic = header.bytes(kMagic.size());
  const auto format = header.get<std::uint32_t>();
  const auto version_size = header.get<std::uint32_t>();
  const auto count = header.get<std::uint64_t>();
  const auto index_offset = header.get<std::uint64_t>();
  const auto index_size = header.get<std::uint64_t>();
  const auto stored_checksum = header.get<std::uint64_t>();
  if (!header.at_end() || magic != std::string_view(kMagic.data(), kMagic.size())) {
    reason = "not a surface pack";
    return false;
  }
  if (format != kFormat) {
    reason = fmt::format("format {}, not {}", format, kFormat);
    return false;
  }
  const std::uint64_t payload_start = kHeaderSize + std::uint64_t{version_size};
  if (payload_start > index_offset || index_offset > bytes.size() || index_size != bytes.size() - index_offset) {
    reason = "truncated, or sizes that do not add up";
    return false;
  }
  const std::string_view stored_version = bytes.substr(kHeaderSize, version_size);
  const std::string_view index = bytes.substr(index_offset);
  const std::uint64_t expected =
      checksum(index, checksum(stored_version, checksum(bytes.substr(0, kChecksummedHeader))));
  if (expected != stored_checksum) {
    reason = "the checksum of its index does not match";
    return false;
  }
  if (stored_version != version) {
    reason = fmt::format("of version {}", debug_quoted(stored_version));
    return false;
  }
  if (count > index.size() / kIndexRecordSize) {
    reason = "more entries than its index holds";
    return false;
  }
  slot_count = static_cast<std::size_t>(count);
  slots = std::make_unique<Slot[]>(slot_count);
  table.assign(std::max<std::size_t>(16, std::bit_ceil(slot_count * 2)), {0, 0});
  const std::size_t mask = table.size() - 1;
  Reader records(index);
  for (std::size_t n = 0; n < slot_count; ++n) {
    const auto key_size = records.get<std::uint32_t>();
    const auto payload_size = records.get<std::uint32_t>();
    const auto payload_offset = records.get<std::uint64_t>();
    const auto payload_checksum = records.get<std::uint64_t>();
    const std::string_view key = records.bytes(key_size);
    if (!records.ok() || key.empty() || payload_offset < payload_start || payload_offset > index_offset ||
        payload_size > index_offset - payload_offset) {
      reason = "an index entry out of bounds";
      return false;
    }
    Slot& slot = slots[n];
    slot.key = key;
    slot.payload = bytes.substr(payload_offset, payload_size);
    slot.checksum = payload_checksum;
    const std::size_t hash = key_hash(key);
    std::size_t i = hash & mask;
    while (table[i].first != 0 && slots[table[i].first - 1].key != key) i = (i + 1) & mask;
    // A repeated key keeps its first entry.
    if (table[i].first == 0) table[i] = {static_cast<std::uint32_t>(n + 1), static_cast<std::uint32_t>(hash >> 32)};
  }
  if (!records.at_end()) {
    reason = "bytes after the last index entry";
    return false;
  }
  return true;
}

SurfaceCache::SurfaceCache(std::unique_ptr<State> state) : state_(std::move(state)) {}
SurfaceCache::SurfaceCache(SurfaceCache&&) noexcept = default;
SurfaceCache& SurfaceCache::operator=(SurfaceCache&&) noexcept = default;
SurfaceCache::~SurfaceCache() = default;

SurfaceCache SurfaceCache::open(std::string directory, std::string_view version_key) {
  if (directory.empty()) directory = ".";
  auto state = std::make_unique<State>();
  state->version = std::string(version_key);
  state->pack_path = fmt::format("{}/surfaces-{}.bin", directory, file_name_part(version_key));
  state->directory = std::move(directory);
  const std::string& path = state->pack_path;

  // Not through a symbolic link, and never blocking on a FIFO put in the pack's place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    log::debug(kSurfaceCacheLogTarget, "No surface cache read from {}: {}", debug_path(path),
               os_error_text(std::error_code(errno, std::generic_category())));
    return SurfaceCache(std::move(state));
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    log::debug(kSurfaceCacheLogTarget, "No surface cache read from {}: not a regular file", debug_path(path));
    return SurfaceCache(std::move(state));
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  std::unique_ptr<char[]> pack(new (std::nothrow) char[std::max<std::size_t>(size, 1)]);
  if (pack == nullptr) {
    ::close(fd);
    log::debug(kSurfaceCacheLogTarget, "No surface cache read from {}: {} bytes do not fit in memory", debug_path(path),
               size);
    return SurfaceCache(std::move(state));
  }
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, pack.get() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);

  std::string reason;
  if (got != size || size < kHeaderSize) {
    reason = "truncated";
  } else if (!state->load(std::string_view(pack.get(), size), reason)) {
    state->slot_count = 0;
    state->slots.reset();
    state->table.clear();
  }
  if (!reason.empty()) {
    if (reason.starts_with("of version") || reason.starts_with("format")) {
      log::debug(kSurfaceCacheLogTarget, "Surface cache {} is {}; starting empty", debug_path(path), reason);
    } else {
      log::warn(kSurfaceCacheLogTarget, "Surface cache {} is damaged ({}); starting empty", debug_path(path), reason);
    }
    return SurfaceCache(std::move(state));
  }
  state->pack = std::move(pack);
  log::debug(kSurfaceCacheLogTarget, "Surface cache {}: {} entries", debug_path(path), state->slot_count);
  return SurfaceCache(std::move(state));
}

std::optional<ModuleSurface> SurfaceCache::find(std::string_view key) const {
  if (const Slot* slot = state_->loaded(key); slot != nullptr) {
    if (std::optional<ModuleSurface> surface = state_->decoded(*slot)) return surface;
  }
  if (state_->added.load(std::memory_order_acquire) == 0) return std::nullopt;
  const Shard& shard = state_->shard_of(key);
  std::shared_lock lock(shard.mutex);
  const auto it = shard.entries.find(key);
  if (it == shard.entries.end()) return std::nullopt;
  ModuleSurface surface;
  if (!decode(it->second, surface)) return std::nullopt;
  return surface;
}

void SurfaceCache::add(std::string key, ModuleSurface surface) {
  add(std::move(key), SurfaceParts{.imports = surface.imports,
                                   .exports = surface.exports,
                                   .side_effect_sources = surface.side_effect_sources,
                                   .identifiers = surface.identifiers,
                                   .unsure = surface.unsure,
                                   .unsure_reason = surface.unsure_reason,
                                   .unsure_offset = surface.unsure_offset});
}

void SurfaceCache::add(std::string key, const SurfaceParts& surface) {
  if (key.empty()) return;
  // Encoded here, on the thread that adds, so that saving only writes bytes.
  std::string payload;
  encode(surface, payload);
  Shard& shard = state_->shard_of(key);
  std::unique_lock lock(shard.mutex);
  if (shard.entries.try_emplace(std::move(key), std::move(payload)).second) {
    state_->added.fetch_add(1, std::memory_order_release);
  }
}

void SurfaceCache::forget(std::string_view key) {
  std::lock_guard lock(state_->forgotten_mutex);
  state_->forgotten.emplace(key);
}

std::size_t SurfaceCache::loaded_entries() const { return state_->slot_count; }
std::size_t SurfaceCache::added_entries() const { return state_->added.load(std::memory_order_acquire); }
const std::string& SurfaceCache::pack_path() const { return state_->pack_path; }

Result<void> SurfaceCache::save() {
  State& state = *state_;
  if (state.added.load(std::memory_order_acquire) == 0) return {};
  const auto fail = [&](std::string_view what, int errnum) -> Result<void> {
    log::debug(kSurfaceCacheLogTarget, "Surface cache not saved to {}: {}: {}", debug_path(state.pack_path), what,
               os_error_text(std::error_code(errnum, std::generic_category())));
    return std::unexpected(AffectedError::io_errno(errnum));
  };

  std::error_code made;
  std::filesystem::create_directories(state.directory, made);
  if (made) return fail("cannot create the directory", made.value());
  // The new pack is written under a fresh name of our own (O_EXCL: no existing file nor link is
  // opened), then renamed over the old one, which readers see whole or not at all.
  std::string temp = state.directory + "/.surfaces.tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file", errno);

  PackWriter out(fd);
  std::string index;
  std::size_t count = 0;
  const auto add_entry = [&](std::string_view key, std::string_view payload, std::uint64_t payload_checksum) {
    put<std::uint32_t>(index, static_cast<std::uint32_t>(key.size()));
    put<std::uint32_t>(index, static_cast<std::uint32_t>(payload.size()));
    put<std::uint64_t>(index, out.offset());
    put<std::uint64_t>(index, payload_checksum);
    index.append(key);
    out.write(payload);
    ++count;
  };
  out.write(std::string(kHeaderSize, '\0'));
  out.write(state.version);
  // Entries found in this run are copied as they were read (their checksum was checked then),
  // unless added again or forgotten; a repeated key was never found.
  std::vector<bool> superseded(state.slot_count, false);
  for (const Shard& shard : state.shards) {
    std::shared_lock lock(shard.mutex);
    for (const auto& entry : shard.entries) {
      if (const Slot* slot = state.loaded(entry.first)) superseded[static_cast<std::size_t>(slot - state.slots.get())] = true;
    }
  }
  for (const std::string& key : state.forgotten) {
    if (const Slot* slot = state.loaded(key)) superseded[static_cast<std::size_t>(slot - state.slots.get())] = true;
  }
  for (std::size_t n = 0; n < state.slot_count; ++n) {
    const Slot& slot = state.slots[n];
    if (slot.status.load(std::memory_order_relaxed) != kFound || superseded[n]) continue;
    add_entry(slot.key, slot.payload, slot.checksum);
  }
  for (const Shard& shard : state.shards) {
    std::shared_lock lock(shard.mutex);
    for (const auto& [key, payload] : shard.entries) {
      if (state.forgotten.contains(key)) continue;
      add_entry(key, payload, checksum(payload));
    }
  }
  const std::uint64_t index_offset = out.offset();
  out.write(index);
  out.flush();

  std::string header(kMagic.data(), kMagic.size());
  put<std::uint32_t>(header, kFormat);
  put<std::uint32_t>(header, static_cast<std::uint32_t>(state.version.size()));
  put<std::uint64_t>(header, count);
  put<std::uint64_t>(header, index_offset);
  put<std::uint64_t>(header, index.size());
  put<std::uint64_t>(header, checksum(index, checksum(state.version, checksum(header))));
  int error = out.error();
  if (error == 0 && ::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    error = errno != 0 ? errno : EIO;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), state.pack_path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail("cannot write the pack", error);
  }

  // Packs of other versions are never read again by this build.
  pack::remove_other_versions(state.directory, state.pack_path, "surfaces-");
  log::debug(kSurfaceCacheLogTarget, "Surface cache saved to {}: {} entries", debug_path(state.pack_path), count);
  return {};
}

std::string surface_cache_key(std::string_view blob_id, std::string_view path) {
  std::string_view reading;
  if (const std::optional<ComponentFormat> format = component_format(path)) {
    constexpr std::string_view kFormats[] = {"vue", "svelte", "astro", "mdx"};
    reading = kFormats[static_cast<std::size_t>(*format)];
  } else {
    constexpr std::string_view kLanguages[] = {"ts", "tsx", "js"};
    reading = kLanguages[static_cast<std::size_t>(syntax::language_for_path(path))];
  }
  return fmt::format("{}:{}", blob_id, reading);
}

std::string surface_cache_version() {
  return fmt::format("{}-{}-f{}", TALVEK_PACKAGE_VERSION, TALVEK_SURFACE_SOURCES_HASH, kFormat);
}

std::string surface_cache_directory(const std::optional<std::string>& option, std::string_view workspace_root) {
  if (option && !option->empty() && option->front() == '/') return *option;
  std::string root(workspace_root);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (option && !option->empty()) return root + "/" + *option;
  return root + "/node_modules/.cache/talvek";
}

}  // namespace talvek::semantic
