// Placeholders until the parsers land.
#include "lockfile/formats.hpp"
namespace talvek::lockfile {
Result<void> read_yarn_berry_entries(std::string_view, ParsedLockfile&) { return {}; }
Result<ParsedLockfile> parse_pnpm_lockfile(std::string_view) { return ParsedLockfile{}; }
}  // namespace talvek::lockfile
