// Where a file's binding declarations keep their module specifiers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "semantic/declarations.hpp"
#include "semantic/index.hpp"

namespace talvek::semantic {
namespace {

// The texts from each offset to the end of its string literal's line, for readable expectations.
std::vector<std::string> sources_of(const std::string& text) {
  const std::unique_ptr<FileAnalysis> file = FileAnalysis::create("a.ts", text);
  std::vector<std::string> out;
  for (const std::uint32_t offset : binding_declaration_sources(file->tree)) {
    const std::size_t end = text.find(';', offset);
    out.push_back(text.substr(offset, end - offset));
  }
  return out;
}

TEST(BindingDeclarationSourcesTest, CountsOnlyDeclarationsThatBindNames) {
  const std::string text =
      "import a from 'default';\n"
      "import { b as c } from \"named\";\n"
      "import * as ns from 'namespace';\n"
      "import 'side-effect';\n"
      "import {} from 'empty';\n"
      "import type { T } from 'types';\n"
      "export { d } from 'reexport';\n"
      "export {} from 'empty-export';\n"
      "export * from 'star';\n"
      "export * as all from 'star-as';\n"
      "export const e = 1;\n"
      "const lazy = import('dynamic');\n"
      "require('required');\n"
      "const { r } = require('required-bound');\n"
      "import eq = require('import-equals');\n"
      "f(require('escaping'));\n";
  EXPECT_THAT(sources_of(text), ::testing::ElementsAre("'default'", "\"named\"", "'namespace'", "'types'",
                                                       "'reexport'", "'star'", "'star-as'", "'required-bound')",
                                                       "'import-equals')", "'escaping'))"));
}

}  // namespace
}  // namespace talvek::semantic
