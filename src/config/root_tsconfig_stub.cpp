// Placeholder until the root tsconfig narrowing lands.
#include "config/root_tsconfig.hpp"
namespace talvek {
// Reports no trigger even when tsconfig.base.json has changed. The definitions here have the same
// signatures as those in root_tsconfig.cpp, so a program can link just one of the two.
std::vector<GlobalTrigger> root_tsconfig_triggers(const std::vector<ChangedFile>&, const std::vector<GlobalTrigger>&) { return {}; }
// Nullopt means the change cannot be narrowed; an empty list would claim that no alias changed.
std::optional<std::vector<AliasMatcher>> narrow_root_tsconfig(const std::string&, std::string_view, const std::optional<std::string>&) { return std::nullopt; }
std::optional<std::vector<AliasMatcher>> changed_path_aliases(std::string_view, std::string_view) { return std::nullopt; }
std::optional<AliasMatcher> make_alias_matcher(std::string_view) { return std::nullopt; }
bool matches_alias(const AliasMatcher&, std::string_view) { return false; }
std::vector<AliasReference> find_alias_references(const std::string&, const std::vector<Project>&, const std::vector<AliasMatcher>&, const std::function<bool(std::string_view)>&) { return {}; }
}  // namespace talvek
