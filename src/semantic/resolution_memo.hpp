// Answers of the resolver kept between calls: for each directory whose files the resolver
// answers alike, what each specifier written there resolved to, with every question the
// resolver asked of the file system to get them. A later call takes the answers only when its
// resolver, of the same settings, gets the same answer to every one of those questions:
// resolution reads nothing else, so the answers are then those it would compute.
//
// File layout (little-endian), `resolutions-<version>.bin` in the cache directory:
//   magic "TLVKRESO", u32 format, the version text, the context text (texts with a u32 length),
//   u32 read count, per read: u8 kind, path text, answer text
//   u32 directory count, per directory: its text, u32 answer count, per answer: the specifier
//   text, u8 whether it resolved, the target text when it did
//   u64 checksum of all that came before.
#pragma once

#include <memory>
#include <cstdint>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/resolver.hpp"
#include "support/error.hpp"
#include "support/text_map.hpp"
#include "workspace/project.hpp"

namespace talvek::semantic {

class ResolutionMemo {
 public:
  // What the file in `directory` holds for `version`; empty when it is missing, of another
  // version or damaged (logged at debug). The answers are not taken before confirm.
  static ResolutionMemo open(std::string directory, std::string_view version);

  // Keeps the answers read by open when they were made under the same `context` (a text of
  // everything besides the file system that resolution depends on: the root, the projects, the
  // resolver's settings) and `resolver` (of those settings) answers every recorded question alike;
  // drops them otherwise. On the pool. Returns whether they were kept.
  bool confirm(std::string_view context, const Resolver& resolver);

  // The answer kept for `specifier` written in `directory` (relative to the root), or nullptr.
  const std::optional<std::string>* find(std::string_view directory, std::string_view specifier) const;
  // Appends an answer (the resolved path, or nullptr) to a block of one directory's answers.
  static void encode_answer(std::string& block, std::string_view specifier, const std::string* target);
  // Answers of this call for `directory`, to keep for the next: `count` of them in `block`.
  void add(std::string directory, std::string block, std::size_t count);

  // Writes the file when this call added answers or dropped the ones read: the kept answers and
  // the added ones, with the resolver's questions (and those of the answers kept), written to a
  // new file that then replaces the old by a rename. The error (logged at debug) is for the
  // caller to ignore: the memo only ever saves time.
  [[nodiscard]] Result<void> save(const Resolver& resolver);
  // The same on a thread of its own, which wait() (or the destructor) joins: the caller goes on
  // with the resolver, which is safe beside it, and changes nothing of the memo meanwhile.
  void save_beside(std::shared_ptr<const Resolver> resolver);
  void wait();

  ResolutionMemo() = default;
  ResolutionMemo(ResolutionMemo&& other) noexcept = default;
  ResolutionMemo& operator=(ResolutionMemo&&) = delete;
  ~ResolutionMemo();

  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string version_;
  std::string path_;
  std::string context_;
  std::vector<ResolverRead> reads_;  // the questions of the answers read
  TextKeyedMap<TextKeyedMap<std::optional<std::string>>> answers_;
  std::vector<std::pair<std::string, std::string>> added_blocks_;  // (directory, encoded answers)
  std::vector<std::uint32_t> added_counts_;
  bool kept_ = false;
  std::size_t added_ = 0;
  std::thread saving_;
};

// The text that a memo's answers are valid for: the root, the projects and prefixes that decide
// which specifiers are the workspace's, and every setting of the resolver.
std::string resolution_context(std::string_view root, const std::vector<Project>& projects,
                               const std::vector<std::string>& prefixes, const ResolverSettings& settings);

}  // namespace talvek::semantic
