// A string-keyed map shared by many threads: the keys are spread over shards, each with its own
// reader-writer lock, so lookups of different paths rarely meet. Values are never evicted.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvek::semantic {

template <class Value, std::size_t kShards = 64>
class ShardedCache {
 public:
  // The cached value of `key`, computed by `compute()` outside any lock on a miss. Two threads
  // missing the same key at once may both compute it; the first insertion is kept. The value is
  // handed out by reference: entries are never changed nor erased, and the map's nodes stay put
  // when it grows, so a hit costs no copy (nor, for shared values, a reference count that every
  // thread would write to).
  template <class Compute>
  const Value& get_or_compute(std::string_view key, Compute&& compute) const {
    Shard& shard = shards_[Hash{}(key) % kShards];
    {
      std::shared_lock lock(shard.mutex);
      if (auto it = shard.map.find(key); it != shard.map.end()) return it->second;
    }
    Value value = std::forward<Compute>(compute)();
    std::unique_lock lock(shard.mutex);
    return shard.map.try_emplace(std::string(key), std::move(value)).first->second;
  }

  // The cached value of `key`, or nullptr.
  const Value* find(std::string_view key) const {
    Shard& shard = shards_[Hash{}(key) % kShards];
    std::shared_lock lock(shard.mutex);
    const auto it = shard.map.find(key);
    return it == shard.map.end() ? nullptr : &it->second;
  }

  // Calls visit(key, value) for every entry; not while entries are added.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      for (const auto& [key, value] : shard.map) visit(key, value);
    }
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Each on its own cache lines, so that threads working on different shards do not share one.
  struct alignas(64) Shard {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Value, Hash, std::equal_to<>> map;
  };
  mutable std::array<Shard, kShards> shards_;
};

// One question a resolver asked of the file system, with its answer as text, so that it can be
// asked again: 'p' what is at a path (its kind, "0" none, "1" a file, "2" a directory, then the
// canonical path), 'f' a file's content ("=" and the bytes, "-" when it cannot be read), 'c' a
// canonical path ("=" and it, or "-"), 'r' whether a regular file is at a path ("1" or "0"), 'L'
// what every listing the resolver was given holds (the directories with their entries' names and
// types), which answers for every path looked up in them, 'd' the "tsconfig.*.json" names in a
// directory (each followed by a NUL).
struct ResolverRead {
  char kind = 'p';
  std::string path;
  std::string answer;
  bool operator==(const ResolverRead&) const = default;
};

// The questions besides 'p' (whose answers the resolver's own cache keeps), from many threads.
class ResolverReadLog {
 public:
  void add(char kind, std::string_view path, std::string answer) {
    std::lock_guard lock(mutex_);
    reads_.push_back({kind, std::string(path), std::move(answer)});
  }
  std::vector<ResolverRead> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ResolverRead> reads_;
};

}  // namespace talvek::semantic
