#include "semantic/resolution_memo.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_set>
#include <utility>

#include "semantic/pack_io.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek::semantic {

namespace {

constexpr std::string_view kLogTarget = "talvek::semantic::resolution_memo";
constexpr std::string_view kMagic = "TLVKRESO";
constexpr std::uint32_t kFormat = 1;

using pack::put;
using pack::put_text;

void put_list(std::string& out, const std::vector<std::string>& items) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(items.size()));
  for (const std::string& item : items) put_text(out, item);
}

void put_optional(std::string& out, const std::optional<std::string>& item) {
  put<std::uint8_t>(out, item ? 1 : 0);
  if (item) put_text(out, *item);
}

void put_pairs(std::string& out, const std::vector<std::pair<std::string, std::string>>& pairs) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(pairs.size()));
  for (const auto& [first, second] : pairs) {
    put_text(out, first);
    put_text(out, second);
  }
}

}  // namespace

std::string resolution_context(std::string_view root, const std::vector<Project>& projects,
                               const std::vector<std::string>& prefixes, const ResolverSettings& settings) {
  std::string out;
  put_text(out, root);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(projects.size()));
  for (const Project& project : projects) {
    put_text(out, project.name);
    put_text(out, project.root);
    put_text(out, project.source_root);
    put_optional(out, project.tsconfig);
  }
  put_list(out, prefixes);
  put_list(out, settings.extensions);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(settings.extension_aliases.size()));
  for (const auto& [from, to] : settings.extension_aliases) {
    put_text(out, from);
    put_list(out, to);
  }
  put_list(out, settings.condition_names);
  put_list(out, settings.main_fields);
  put_list(out, settings.main_files);
  put_optional(out, settings.tsconfig);
  put_optional(out, settings.tsconfig_search_root);
  put_pairs(out, settings.aliases);
  put_pairs(out, settings.workspace_packages);
  put_list(out, settings.source_condition_names);
  put_list(out, settings.source_main_fields);
  put_list(out, settings.assumed_files);
  return out;
}

ResolutionMemo ResolutionMemo::open(std::string directory, std::string_view version) {
  ResolutionMemo memo;
  memo.directory_ = std::move(directory);
  memo.version_ = std::string(version);
  memo.path_ = memo.directory_ + "/resolutions-" + memo.version_ + ".bin";
  Result<std::string> bytes = read_file(memo.path_);
  if (!bytes) {
    log::debug(kLogTarget, "No resolutions read from {}: {}", debug_path(memo.path_), bytes.error().display());
    return memo;
  }
  const std::string_view data = *bytes;
  const auto damaged = [&](std::string_view why) {
    log::debug(kLogTarget, "The resolutions in {} are not used: {}", debug_path(memo.path_), why);
    memo.reads_.clear();
    memo.answers_.clear();
    memo.context_.clear();
    return std::move(memo);
  };
  if (data.size() < kMagic.size() + 8 || !data.starts_with(kMagic)) return damaged("not a resolutions file");
  const std::string_view body = data.substr(0, data.size() - 8);
  std::uint64_t stored = 0;
  std::memcpy(&stored, data.data() + body.size(), 8);
  if (pack::checksum(body) != stored) return damaged("checksum mismatch");
  pack::Reader in(body.substr(kMagic.size()));
  if (in.get<std::uint32_t>() != kFormat) return damaged("another format");
  if (in.text() != version) return damaged("another version");
  memo.context_ = std::string(in.text());
  const std::size_t reads = in.count(1 + 4 + 4);
  memo.reads_.reserve(reads);
  for (std::size_t i = 0; i < reads && in.ok(); ++i) {
    ResolverRead read;
    read.kind = static_cast<char>(in.get<std::uint8_t>());
    read.path = std::string(in.text());
    read.answer = std::string(in.text());
    memo.reads_.push_back(std::move(read));
  }
  const std::size_t directories = in.count(4 + 4);
  memo.answers_.reserve(directories);
  for (std::size_t d = 0; d < directories && in.ok(); ++d) {
    auto& answers = memo.answers_[std::string(in.text())];
    const std::size_t count = in.count(4 + 1);
    answers.reserve(count);
    for (std::size_t i = 0; i < count && in.ok(); ++i) {
      std::string specifier(in.text());
      std::optional<std::string> target;
      if (in.get<std::uint8_t>() != 0) target = std::string(in.text());
      answers.emplace(std::move(specifier), std::move(target));
    }
  }
  if (!in.at_end()) return damaged("malformed");
  return memo;
}

bool ResolutionMemo::confirm(std::string_view context, const Resolver& resolver) {
  if (answers_.empty()) {
    kept_ = false;
  } else if (context != context_) {
    log::debug(kLogTarget, "The resolutions read are not used: the projects or the resolver's settings changed");
    kept_ = false;
  } else if (const std::optional<std::string> differs = resolver.read_that_differs(reads_)) {
      log::debug(kLogTarget, "The resolutions read are not used: the file system answers otherwise for {}", *differs);
    kept_ = false;
  } else {
    kept_ = true;
  }
  context_ = std::string(context);
  if (!kept_) {
    answers_.clear();
    reads_.clear();
  }
  log::debug(kLogTarget, "Resolutions of {} directories taken from the last call", answers_.size());
  return kept_;
}

const std::optional<std::string>* ResolutionMemo::find(std::string_view directory, std::string_view specifier) const {
  if (!kept_) return nullptr;
  const auto in = answers_.find(directory);
  if (in == answers_.end()) return nullptr;
  const auto answer = in->second.find(specifier);
  return answer == in->second.end() ? nullptr : &answer->second;
}

void ResolutionMemo::encode_answer(std::string& block, std::string_view specifier, const std::string* target) {
  put_text(block, specifier);
  put<std::uint8_t>(block, target != nullptr ? 1 : 0);
  if (target != nullptr) put_text(block, *target);
}

void ResolutionMemo::add(std::string directory, std::string block, std::size_t count) {
  if (count == 0) return;
  added_blocks_.emplace_back(std::move(directory), std::move(block));
  added_counts_.push_back(static_cast<std::uint32_t>(count));
  added_ += count;
}

Result<void> ResolutionMemo::save(const Resolver& resolver) {
  if (added_ == 0) return {};
  const auto fail = [&](std::string_view what, int errnum) -> Result<void> {
    log::debug(kLogTarget, "Resolutions not saved to {}: {}: {}", debug_path(path_), what,
               os_error_text(std::error_code(errnum, std::generic_category())));
    return std::unexpected(AffectedError::io_errno(errnum));
  };
  std::string out(kMagic);
  put<std::uint32_t>(out, kFormat);
  put_text(out, version_);
  put_text(out, context_);
  // The questions of this call, and those of the answers kept (asked again without the resolver
  // keeping them). A question asked twice (by two threads computing one cache entry, or in both
  // lists) is written once.
  const std::size_t count_at = out.size();
  put<std::uint32_t>(out, 0);
  std::uint32_t count = 0;
  std::unordered_set<std::string> seen;  // the kind, then the path
  const auto write = [&](char kind, std::string_view path, std::string_view answer) {
    if (!seen.insert(std::string(1, kind).append(path)).second) return;
    ++count;
    put<std::uint8_t>(out, static_cast<std::uint8_t>(kind));
    put_text(out, path);
    put_text(out, answer);
  };
  resolver.for_each_read(write);
  for (const ResolverRead& read : reads_) write(read.kind, read.path, read.answer);
  std::memcpy(out.data() + count_at, &count, sizeof count);
  // The answers kept, then those of this call (a directory may come twice: its lists add up).
  put<std::uint32_t>(out, static_cast<std::uint32_t>(answers_.size() + added_blocks_.size()));
  for (const auto& [directory, answers] : answers_) {
    put_text(out, directory);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(answers.size()));
    for (const auto& [specifier, target] : answers) {
      put_text(out, specifier);
      put_optional(out, target);
    }
  }
  for (std::size_t i = 0; i < added_blocks_.size(); ++i) {
    put_text(out, added_blocks_[i].first);
    put<std::uint32_t>(out, added_counts_[i]);
    out += added_blocks_[i].second;
  }
  put<std::uint64_t>(out, pack::checksum(out));

  // The surfaces were saved there during the call, which made the directory. Gone since (the
  // workspace deleted once the answer was back), it is not made again: the save runs after the
  // answer and would bring back what the caller removed.
  std::error_code missing;
  if (!std::filesystem::is_directory(directory_, missing)) return fail("the directory is gone", ENOENT);
  // Written under a fresh name of our own (O_EXCL), then renamed over the old file.
  std::string temp = directory_ + "/.resolutions.tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file", errno);
  int error = 0;
  for (std::size_t written = 0; written < out.size() && error == 0;) {
    const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail("cannot write the file", error);
  }
  // Files of other versions are never read again by this build.
  pack::remove_other_versions(directory_, path_, "resolutions-");
  log::debug(kLogTarget, "Resolutions saved to {}: {} kept and {} new, {} questions", debug_path(path_),
             answers_.size(), added_, count);
  return {};
}

void ResolutionMemo::save_beside(std::shared_ptr<const Resolver> resolver) {
  wait();
  const auto run = [this, resolver = std::move(resolver)] {
    try {
      (void)save(*resolver);
    } catch (...) {
      log::debug(kLogTarget, "Resolutions not saved: out of memory");
    }
  };
  try {
    saving_ = std::thread(run);
  } catch (...) {
    run();  // no thread to be had: here and now
  }
}

void ResolutionMemo::wait() {
  if (saving_.joinable()) saving_.join();
}

ResolutionMemo::~ResolutionMemo() { wait(); }

}  // namespace talvek::semantic
