/*
 * Hands a lockfile's text to the parser of its format and holds the steps by which a parser fills
 * a record. Text that must outlive the input is copied into the arena, and keys, versions and
 * ranges are then kept as views of that copy. A package's ranges go through finish_ranges before
 * the package is inserted, and an insert derives the name from the key when the parser gave none.
 */
#include "lockfile/parsed.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "lockfile/formats.hpp"

namespace talvek::lockfile {

namespace {

constexpr std::size_t kArenaBlockSize = 256 * 1024;

}  // namespace

// Blocks are never resized, so views returned earlier stay valid as the arena grows. A text that
// does not fit abandons the rest of the current block; one of 300 KiB gets a block of exactly that
// size, which leaves no room for the next.
std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    const std::size_t size = std::max(kArenaBlockSize, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
    allocated_ += size;
  }
  char* copy = next_;
  std::memcpy(copy, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  return {copy, text.size()};
}

void finish_ranges(LockfilePackage& package) {
  auto& ranges = package.dependency_ranges;
  if (ranges.size() < 2) return;
  // Most packages have a few dependencies: an insertion sort (stable, like stable_sort) needs no buffer.
  if (ranges.size() <= 32) {
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      // The strict comparison leaves equal names in written order, which the pass below relies on.
      for (std::size_t j = i; j > 0 && ranges[j].first < ranges[j - 1].first; --j) std::swap(ranges[j], ranges[j - 1]);
    }
  } else {
    std::ranges::stable_sort(ranges, {}, &std::pair<std::string_view, std::string_view>::first);
  }
  // Of each run of equal names keep the last, which is the one written last.
  std::size_t out = 0;
  // For example b 1, a 2, b 3 is sorted to a 2, b 1, b 3 and ends as a 2, b 3.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i + 1 < ranges.size() && ranges[i + 1].first == ranges[i].first) continue;
    ranges[out++] = ranges[i];
  }
  ranges.resize(out);
}

void ParsedLockfile::insert(std::string_view key, LockfilePackage package) {
  // A repeated key reuses the stored one, so the arena gets no second copy and the name is not a
  // view of the caller's text.
  if (auto found = packages.find(key); found != packages.end()) {
    if (package.name.empty()) package.name = package_name_from_key(found->first);
    found->second = std::move(package);
    return;
  }
  insert_stored(arena.store(key), std::move(package));
}

// The key must already be in the arena, since the map keeps the view as it is.
void ParsedLockfile::insert_stored(std::string_view key, LockfilePackage package) {
  if (package.name.empty()) package.name = package_name_from_key(key);
  packages.insert_or_assign(key, std::move(package));
}

std::string_view package_name_from_key(std::string_view key) {
  if (const std::size_t last = key.rfind("node_modules/"); last != std::string_view::npos) {
    return key.substr(last + std::string_view("node_modules/").size());
  }
  if (key.starts_with('/')) key.remove_prefix(1);
  while (key.starts_with('"')) key.remove_prefix(1);
  while (key.ends_with('"')) key.remove_suffix(1);
  const std::size_t at = key.find('@', key.starts_with('@') ? 1 : 0);
  return at == std::string_view::npos ? key : key.substr(0, at);
}

Result<ParsedLockfile> parse_lockfile(std::string_view text, LockfileKind kind,
                                      const std::vector<std::string>& manifests) {
  if (text.size() > kLockfileSizeLimit) {
    return std::unexpected(AffectedError::other(fmt::format("Lockfile exceeds {} MB size limit", kLockfileSizeLimitMb)));
  }
  switch (kind) {
    case LockfileKind::Npm: return parse_npm_lockfile(text);
    case LockfileKind::Yarn: return parse_yarn_lockfile(text, manifests);
    case LockfileKind::Pnpm: return parse_pnpm_lockfile(text);
    case LockfileKind::Bun: return parse_bun_lockfile(text);
  }
  // Reached only when `kind` holds none of the enumerators.
  return ParsedLockfile{};
}

}  // namespace talvek::lockfile
