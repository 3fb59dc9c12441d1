#include "lockfile/changes.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek::lockfile {

namespace {

// The algorithm of an integrity text ("sha512" of "sha512-..."), for the four that lockfiles use.
std::optional<std::string_view> integrity_algorithm(std::string_view integrity) {
  static constexpr std::array<std::string_view, 4> kAlgorithms = {"sha1", "sha256", "sha384", "sha512"};
  for (const std::string_view algorithm : kAlgorithms) {
    if (integrity.size() > algorithm.size() && integrity.starts_with(algorithm) && integrity[algorithm.size()] == '-') {
      return algorithm;
    }
  }
  return std::nullopt;
}

bool same_package(const LockfilePackage& head, const LockfilePackage& base, bool integrity_comparable) {
  if (head.version != base.version) return false;
  if (!integrity_comparable || !head.integrity || !base.integrity) return true;
  if (integrity_algorithm(*head.integrity) != integrity_algorithm(*base.integrity)) return true;
  return *head.integrity == *base.integrity;
}

void insert_all_names(const ParsedLockfile& record, NameSet& names) {
  for (const auto& [key, package] : record.packages) names.emplace(package.name);
}

// `{"a", "b"}`, sorted, for log records.
std::string debug_set(const NameSet& names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::ranges::sort(sorted);
  std::string text = "{";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_quoted(sorted[i]);
  }
  return text + "}";
}

}  // namespace

NameSet diff_lockfile_packages(const ParsedLockfile& head, const ParsedLockfile& base) {
  NameSet changed;
  if (head.packages.empty() || base.packages.empty()) {
    insert_all_names(head.packages.empty() ? base : head, changed);
    return changed;
  }
  const bool integrity_comparable = head.cache_key == base.cache_key;
  for (const auto& [key, package] : head.packages) {
    const auto found = base.packages.find(key);
    if (found == base.packages.end() || !same_package(package, found->second, integrity_comparable)) {
      changed.emplace(package.name);
    }
  }
  for (const auto& [key, package] : base.packages) {
    if (!head.packages.contains(key)) changed.emplace(package.name);
  }
  return changed;
}

DependentsMap build_dependents(const ParsedLockfile& record) {
  DependentsMap dependents;
  for (const auto& [key, package] : record.packages) {
    for (const auto& [dependency, range] : package.dependency_ranges) {
      dependents[std::string(dependency)].emplace(package.name);
    }
  }
  return dependents;
}

void merge_dependents(DependentsMap& into, const DependentsMap& from) {
  for (const auto& [name, set] : from) into[name].insert(set.begin(), set.end());
}

NameSet reach_dependents(const NameSet& changed, const DependentsMap& dependents) {
  NameSet reached = changed;
  std::vector<const std::string*> stack;
  stack.reserve(changed.size());
  for (const std::string& name : reached) stack.push_back(&name);
  while (!stack.empty()) {
    const std::string& current = *stack.back();
    stack.pop_back();
    const auto found = dependents.find(current);
    if (found == dependents.end()) continue;
    for (const std::string& dependent : found->second) {
      // Elements of an unordered_set keep their address when the set grows.
      if (const auto [it, inserted] = reached.insert(dependent); inserted) stack.push_back(&*it);
    }
  }
  return reached;
}

NameSet resolve_affected_direct(const NameSet& changed, const DependentsMap& dependents, const NameSet& direct) {
  NameSet result;
  for (const std::string& name : reach_dependents(changed, dependents)) {
    if (direct.contains(name)) result.insert(name);
  }
  return result;
}

std::optional<std::string_view> package_name_from_specifier(std::string_view specifier, const NameSet& names) {
  if (specifier.starts_with('.') || specifier.starts_with('/')) return std::nullopt;
  std::size_t end = specifier.find('/');
  if (specifier.starts_with('@') && end != std::string_view::npos) end = specifier.find('/', end + 1);
  const std::string_view name = specifier.substr(0, end);
  const auto found = names.find(std::string(name));
  if (found == names.end()) return std::nullopt;
  return std::string_view(*found);
}

Result<LockfileAnalysis> analyze_lockfile(const std::string& root, std::string_view base_commit,
                                          const std::optional<std::string>& head, LockfileKind kind) {
  const std::string_view file_name = lockfile_file_name(kind);
  std::optional<std::string> head_text;
  if (head) {
    TALVEK_TRY(head_text, read_blob_at_revision(root, *head, file_name));
    if (!head_text) log::debug(kLockfileLogTarget, "Lockfile does not exist at head, treating all packages as removed");
  } else {
    TALVEK_TRY(head_text, read_lockfile_at_head(root, kind));
  }
  Manifests manifests;
  if (kind == LockfileKind::Yarn) {
    TALVEK_TRY(manifests, collect_manifests(root, base_commit, head));
  }
  ParsedLockfile head_record;
  if (head_text) {
    TALVEK_TRY(head_record, parse_lockfile(*head_text, kind, manifests.head));
  }

  TALVEK_TRY(const std::optional<std::string> base_text, read_blob_at_revision(root, base_commit, file_name));
  ParsedLockfile base;
  if (!base_text) {
    log::debug(kLockfileLogTarget, "Base lockfile does not exist at merge-base, treating all packages as new");
  } else {
    TALVEK_TRY(base, parse_lockfile(*base_text, kind, manifests.base));
  }

  LockfileAnalysis analysis{.warnings = std::move(manifests.warnings)};
  const NameSet changed = diff_lockfile_packages(head_record, base);
  log::debug(kLockfileLogTarget, "Changed packages in lockfile: {}", debug_set(changed));
  if (changed.empty()) return analysis;

  DependentsMap dependents = build_dependents(head_record);
  merge_dependents(dependents, build_dependents(base));
  if (!analysis.warnings.empty()) {
    // A manifest that could not be read may declare any of the packages: every one that a change
    // reaches may be a direct dependency.
    analysis.packages = reach_dependents(changed, dependents);
  } else {
    NameSet direct = head_record.direct_dependencies;
    direct.insert(base.direct_dependencies.begin(), base.direct_dependencies.end());
    analysis.packages = resolve_affected_direct(changed, dependents, direct);
  }
  log::debug(kLockfileLogTarget, "Affected direct dependencies: {}", debug_set(analysis.packages));
  const auto versions_of = [&](const ParsedLockfile& record) {
    std::unordered_map<std::string_view, std::vector<std::string_view>> found;
    for (const auto& [key, package] : record.packages) {
      if (!package.version.empty() && analysis.packages.contains(std::string(package.name))) {
        found[package.name].push_back(package.version);
      }
    }
    return found;
  };
  const auto joined = [](std::vector<std::string_view> list) {
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::string text;
    for (const std::string_view version : list) text += (text.empty() ? "" : ", ") + std::string(version);
    return text;
  };
  auto at_base = versions_of(base);
  auto at_head = versions_of(head_record);
  for (const std::string& name : analysis.packages) {
    analysis.versions[name] = {joined(std::move(at_base[name])), joined(std::move(at_head[name]))};
  }
  return analysis;
}

}  // namespace talvek::lockfile
