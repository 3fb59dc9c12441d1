// Fuzz target for parsing in parts: the first byte picks the language, the rest is the file. Where
// the whole parse finds no error, the parse in parts, cut at every place the module-surface scan
// allows, must give the same tree. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "semantic/surface.hpp"
#include "semantic/syntax/dump.hpp"
#include "semantic/syntax/tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto language = static_cast<talvek::syntax::Language>(data[0] % 3);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::uint32_t> starts = talvek::semantic::statement_starts(text, language, 1);
  if (starts.empty()) return 0;
  const talvek::syntax::SyntaxTree whole = talvek::syntax::parse(text, language);
  if (whole.error_count() != 0) return 0;
  const talvek::syntax::SyntaxTree parts = talvek::syntax::parse_in_parts(text, language, starts);
  if (talvek::syntax::dump_compact(parts) == talvek::syntax::dump_compact(whole)) return 0;
  std::fprintf(stderr, "the tree parsed in %zu parts differs from the whole parse\n", starts.size() + 1);
  std::abort();
}
