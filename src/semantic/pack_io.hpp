// The byte layout shared by the files kept between calls: little-endian fixed-size values,
// texts with a u32 length, a reader that fails for good on any read past the end, and a 64-bit
// checksum.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvek::semantic::pack {

// A 64-bit checksum over 8-byte words: every step is a bijection of the state for a given word,
// so a change of any one word always changes the result.
inline std::uint64_t checksum(std::string_view data, std::uint64_t seed = 0) {
  constexpr std::uint64_t k1 = 0x87c37b91114253d5ULL;
  constexpr std::uint64_t k2 = 0x4cf5ad432745937fULL;
  std::uint64_t h = seed ^ (data.size() * 0x9e3779b97f4a7c15ULL);
  const auto step = [&](std::uint64_t word) {
    h ^= word * k1;
    h = std::rotl(h, 31) * k2;
  };
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    step(word);
  }
  if (i < data.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, data.data() + i, data.size() - i);
    step(word);
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

template <class T>
void put(std::string& out, T value) {
  static_assert(std::endian::native == std::endian::little, "the pack is written little-endian");
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

inline void put_text(std::string& out, std::string_view text) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Reads what `put` wrote; any read past the end makes it fail for good.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && at_ == data_.size(); }

  template <class T>
  T get() {
    T value{};
    if (!take(sizeof(T))) return value;
    std::memcpy(&value, data_.data() + at_ - sizeof(T), sizeof(T));
    return value;
  }
  std::string_view text() {
    const auto size = get<std::uint32_t>();
    if (!take(size)) return {};
    return data_.substr(at_ - size, size);
  }
  std::string_view bytes(std::size_t size) {
    if (!take(size)) return {};
    return data_.substr(at_ - size, size);
  }
  // A count of items of at least `item_size` bytes each, refused when the rest cannot hold them.
  std::size_t count(std::size_t item_size) {
    const auto n = get<std::uint32_t>();
    if (ok_ && n > (data_.size() - at_) / item_size) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool take(std::size_t size) {
    if (!ok_ || size > data_.size() - at_) {
      ok_ = false;
      return false;
    }
    at_ += size;
    return true;
  }
  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Removes the files "<prefix>*.bin" in `directory` other than the one at `own_path`: those of
// other versions, which this build never reads. Failures are ignored (they cost only space).
inline void remove_other_versions(const std::string& directory, const std::string& own_path, std::string_view prefix) {
  const std::string own_name = std::filesystem::path(own_path).filename().string();
  std::error_code listing;
  for (std::filesystem::directory_iterator it(directory, listing), end; !listing && it != end; it.increment(listing)) {
    const std::string name = it->path().filename().string();
    if (name != own_name && name.starts_with(prefix) && name.ends_with(".bin")) {
      std::error_code removed;
      std::filesystem::remove(it->path(), removed);
    }
  }
}

}  // namespace talvek::semantic::pack
