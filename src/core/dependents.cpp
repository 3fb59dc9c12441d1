#include "core/dependents.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/pipeline.hpp"
#include "support/glob.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

bool is_dependency_glob(std::string_view pattern) { return pattern.find_first_of("*?[") != std::string_view::npos; }

struct Dependent {
  std::string name;
  DependentReason reason;
};

std::string debug_dependents(const std::vector<Dependent>& dependents) {
  std::string out = "[";
  for (const Dependent& dependent : dependents) {
    if (out.size() > 1) out += ", ";
    fmt::format_to(std::back_inserter(out), "({}, {})", debug_quoted(dependent.name),
                   dependent_reason_name(dependent.reason));
  }
  out += ']';
  return out;
}

}  // namespace

const char* dependent_reason_name(DependentReason reason) {
  switch (reason) {
    case DependentReason::Implicit:
      return "Implicit";
    case DependentReason::TargetConfig:
      return "TargetConfig";
  }
  return "?";
}

std::vector<std::string> resolve_dependency_patterns(const std::vector<std::string>& patterns,
                                                     const std::vector<std::string>& all_names) {
  std::vector<std::string> names;
  std::vector<std::string_view> excluded_names;
  std::vector<Glob> excluded_globs;
  for (const std::string& pattern : patterns) {
    if (pattern.starts_with('!')) {
      const std::string_view rest = std::string_view(pattern).substr(1);
      if (rest.empty()) continue;
      if (!is_dependency_glob(rest)) {
        excluded_names.push_back(rest);
        continue;
      }
      TextResult<Glob> glob = Glob::compile(rest);
      if (!glob) {
        log::warn(kCoreLogTarget, "Ignoring invalid implicitDependencies exclude glob '{}': {}", rest, glob.error());
        continue;
      }
      excluded_globs.push_back(std::move(*glob));
    } else if (is_dependency_glob(pattern)) {
      TextResult<Glob> glob = Glob::compile(pattern);
      if (!glob) {
        log::warn(kCoreLogTarget, "Ignoring invalid implicitDependencies glob '{}': {}", pattern, glob.error());
        continue;
      }
      for (const std::string& name : all_names) {
        if (glob->matches(name)) names.push_back(name);
      }
    } else {
      names.push_back(pattern);
    }
  }
  std::erase_if(names, [&](const std::string& name) {
    return std::ranges::find(excluded_names, name) != excluded_names.end() ||
           std::ranges::any_of(excluded_globs, [&](const Glob& glob) { return glob.matches(name); });
  });
  std::ranges::sort(names);
  const auto [first, last] = std::ranges::unique(names);
  names.erase(first, last);
  return names;
}

void add_declared_dependents(const std::vector<Project>& projects, std::unordered_set<std::string>& affected,
                             const std::function<void(const std::string& dependent, const std::string& dependency)>& added) {
  std::vector<std::string> all_names;
  all_names.reserve(projects.size());
  for (const Project& project : projects) all_names.push_back(project.name);

  std::unordered_map<std::string, std::vector<Dependent>> dependents_of;
  for (const Project& project : projects) {
    const auto add = [&](const std::vector<std::string>& dependencies, DependentReason reason) {
      for (const std::string& dependency : dependencies) {
        if (dependency != project.name) dependents_of[dependency].push_back({project.name, reason});
      }
    };
    add(resolve_dependency_patterns(project.implicit_dependencies, all_names), DependentReason::Implicit);
    std::vector<std::string> config;
    for (const std::string& dependency : project.config_dependencies) {
      if (dependency != "dependencies" && dependency != "self") config.push_back(dependency);
    }
    add(resolve_dependency_patterns(config, all_names), DependentReason::TargetConfig);
  }
  if (dependents_of.empty()) return;

  // The closure: a dependent of a dependent is affected too. A name is expanded once, when it
  // first enters the set (or, for the names already there, from the start), so cycles end.
  std::vector<std::string> pending(affected.begin(), affected.end());
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    const auto found = dependents_of.find(name);
    if (found == dependents_of.end()) continue;
    log::debug(kCoreLogTarget, "Adding declared dependents for '{}': {}", name, debug_dependents(found->second));
    for (const Dependent& dependent : found->second) {
      if (affected.insert(dependent.name).second) {
        pending.push_back(dependent.name);
        if (added) added(dependent.name, name);
      }
    }
  }
}

}  // namespace talvek
