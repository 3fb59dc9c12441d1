#include "support/environment.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>

extern char** environ;

namespace talvek {

namespace {

// git rev-parse --local-env-vars (git 2.39), and the language of git's messages.
constexpr std::array<std::string_view, 18> kLeftOutOfChildren = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG",     "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",             "GIT_DIR",        "GIT_WORK_TREE",         "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",                   "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",                       "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR",
    "LC_ALL",                           "LANGUAGE",
};

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::atomic<std::shared_ptr<const Environment>> g_environment;

}  // namespace

Environment::Environment(std::vector<std::string> entries) {
  std::unordered_set<std::string_view> seen;
  entries_.reserve(entries.size());
  for (std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    entries_.push_back(std::move(entry));
  }
  // The first of a name wins, as getenv finds it.
  std::vector<std::string> unique;
  unique.reserve(entries_.size());
  for (std::string& entry : entries_) {
    if (seen.insert(name_of(entry)).second) unique.push_back(std::move(entry));
  }
  entries_ = std::move(unique);
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const std::string& entry : entries_) {
    if (name_of(entry) == name) return std::string_view(entry).substr(name.size() + 1);
  }
  return std::nullopt;
}

std::vector<std::string> Environment::for_child() const {
  std::vector<std::string> out;
  out.reserve(entries_.size() + 1);
  for (const std::string& entry : entries_) {
    if (std::ranges::find(kLeftOutOfChildren, name_of(entry)) == kLeftOutOfChildren.end()) out.push_back(entry);
  }
  out.emplace_back("LC_ALL=C");
  return out;
}

void set_environment(std::shared_ptr<const Environment> environment) { g_environment.store(std::move(environment)); }

std::shared_ptr<const Environment> current_environment() {
  if (std::shared_ptr<const Environment> set = g_environment.load()) return set;
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return std::make_shared<const Environment>(std::move(entries));
}

}  // namespace talvek
