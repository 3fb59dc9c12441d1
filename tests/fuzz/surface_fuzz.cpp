// Fuzz target for the module-surface scan: the first byte picks the language, the rest is the
// file. The scan must not crash, and where it is sure and the tree has no parse errors, its
// import and export records must be the tree extraction's. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "semantic/index.hpp"
#include "semantic/surface.hpp"
#include "semantic/syntax/tree.hpp"

namespace {

using talvek::syntax::Language;

void print(const talvek::semantic::ImportRecord& r) {
  std::fprintf(stderr, "  import %s %s %s%s\n", r.imported.c_str(), r.local.c_str(), r.source.c_str(),
               r.is_dynamic ? " dynamic" : "");
}
void print(const talvek::semantic::ExportRecord& r) {
  std::fprintf(stderr, "  export %s %s %s\n", r.exported.c_str(), r.local ? r.local->c_str() : "-",
               r.source ? r.source->c_str() : "-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Language language = data[0] % 3 == 0 ? Language::TypeScript : data[0] % 3 == 1 ? Language::Tsx : Language::JavaScript;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const talvek::semantic::ModuleSurface scan = talvek::semantic::scan_module_surface(text, language);
  if (scan.unsure) return 0;
  const talvek::syntax::SyntaxTree tree = talvek::syntax::parse(text, language);
  if (tree.error_count() > 0) return 0;
  const auto imports = talvek::semantic::extract_imports(tree, "fuzz");
  const auto exports = talvek::semantic::extract_exports(tree);
  if (imports == scan.imports && exports == scan.exports) return 0;
  std::fprintf(stderr, "the scan and the tree differ\nscan:\n");
  for (const auto& r : scan.imports) print(r);
  for (const auto& r : scan.exports) print(r);
  std::fprintf(stderr, "tree:\n");
  for (const auto& r : imports) print(r);
  for (const auto& r : exports) print(r);
  std::abort();
}
