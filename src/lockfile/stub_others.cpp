// Placeholders until the parsers land.
#include "lockfile/formats.hpp"
namespace talvek::lockfile {
Result<ParsedLockfile> parse_npm_lockfile(std::string_view) { return ParsedLockfile{}; }
Result<ParsedLockfile> parse_bun_lockfile(std::string_view) { return ParsedLockfile{}; }
Result<ParsedLockfile> parse_yarn_lockfile(std::string_view, const std::vector<std::string>&) { return ParsedLockfile{}; }
}  // namespace talvek::lockfile
