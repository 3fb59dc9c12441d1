/*
 * Follows component files (Vue, Svelte, Astro, MDX) from raw text to answers from the semantic
 * index. extract_script_blocks finds the byte ranges of code, mask_outside_blocks hides the rest
 * without moving anything, and the result is parsed as an ordinary program from which imports,
 * symbols and references are read. Offsets and lines therefore have to mean the same in the masked
 * text as in the source file, which several tests check. When blocks cannot be found or parsed,
 * the tests expect a cautious fallback that treats the named modules as used in full.
 */
#include "semantic/script_blocks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/component_program.hpp"
#include "semantic/index.hpp"
#include "semantic/symbols.hpp"
#include "support/log.hpp"

namespace talvek::semantic {
namespace {

using syntax::Language;

// One input for extract_script_blocks and what it must yield. A non-empty error means extraction
// has to fail, and then blocks and language are not compared; the masking test still runs such
// cases, with no blocks.
struct BlocksCase {
  std::string_view name;
  ComponentFormat format;
  std::string_view source;
  std::vector<std::string_view> blocks;  // the text of each block, in order
  // The language of the whole program, merged from its blocks, not that of a single block.
  Language language = Language::JavaScript;
  std::string_view error = {};  // the display text of the error, when the blocks cannot be found
};

// Shared by the extraction and masking tests, so a new entry is checked by both. The position of
// the "svelte head script" entry matters: it is looked up as index 4, and an entry inserted before
// it would shift that lookup.
const std::vector<BlocksCase>& blocks_cases() {
  static const std::vector<BlocksCase> cases = {
      {"vue setup and plain script, template first", ComponentFormat::Vue,
       "<template>\n  <Button @click=\"go\" />\n</template>\n\n<script lang=\"ts\">\nexport const a = 1\n</script>\n"
       "<script setup lang=\"ts\">\nimport Button from './Button.vue'\n</script>\n<style>.a { color: red } /* x */</style>\n",
       {"\nexport const a = 1\n", "\nimport Button from './Button.vue'\n"}, Language::TypeScript},
      {"vue tsx wins over ts", ComponentFormat::Vue,
       "<script setup lang='tsx'>const a = <b/></script><script lang=ts>export const c = 1</script>",
       {"const a = <b/>", "export const c = 1"}, Language::Tsx},
      {"no lang is JavaScript; an attribute value may hold >", ComponentFormat::Vue,
       "<script data-x=\"a>b\">import x from 'x'</script>", {"import x from 'x'"}, Language::JavaScript},
      {"a script in an HTML comment, JSON-LD and a component named Script are no code", ComponentFormat::Svelte,
       "<!-- <script>import gone from 'gone'</script> -->\n<script type=\"application/ld+json\">{\"a\": 1}</script>\n"
       "<Script>no</Script>\n<script context=\"module\" lang=\"ts\">export const m = 1;</script>\n"
       "<script module>let n = 2;</script>",
       {"export const m = 1;", "let n = 2;"}, Language::TypeScript},
      {"svelte head script in markup, closing tag with a blank", ComponentFormat::Svelte,
       "<svelte:head><script src=\"./analytics.js\"></script ></svelte:head>", {""}},
      {"astro frontmatter and a client script, both TypeScript", ComponentFormat::Astro,
       "---\nimport Card from '../components/Card.astro';\nconst { title } = Astro.props;\n---\n<Card title={title} />\n"
       "<script>\n  import { go } from '../go';\n  go();\n</script>\n",
       {"\nimport Card from '../components/Card.astro';\nconst { title } = Astro.props;\n",
        "\n  import { go } from '../go';\n  go();\n"},
       Language::TypeScript},
      {"astro without frontmatter", ComponentFormat::Astro, "<div>---</div>\n", {}, Language::JavaScript},
      {"mdx import and export lines up to a blank line, not in fenced code", ComponentFormat::Mdx,
       "import { Chart } from '../chart'\nimport Note from './note.mdx'\n\n# Title\n\n```js\nimport no from 'no'\n```\n\n"
       "export const meta = {\n  title: 'x',\n}\n\n<Chart />\n  import indented from 'no'\nimported words\n",
       {"import { Chart } from '../chart'\nimport Note from './note.mdx'", "export const meta = {\n  title: 'x',\n}"}},
      {"an unclosed script", ComponentFormat::Vue, "<template/>\n<script setup>\nimport a from './a'\n",
       {}, Language::JavaScript, "Parse error: <script> without </script> at line 2"},
      {"a script in another language", ComponentFormat::Vue, "<script lang=\"coffee\">x = 1</script>", {},
       Language::JavaScript, "Parse error: <script> in language 'coffee' at line 1"},
      {"an unclosed frontmatter", ComponentFormat::Astro, "---\nimport a from './a'\n", {}, Language::JavaScript,
       "Parse error: frontmatter without closing --- at line 1"},
  };
  return cases;
}

TEST(ScriptBlocksTest, FindsTheCodeOfEachFormat) {
  for (const BlocksCase& c : blocks_cases()) {
    const Result<ScriptBlocks> found = extract_script_blocks(c.format, c.source);
    if (!c.error.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().display(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error().display();
    std::vector<std::string_view> texts;
    // A block is a half-open byte range, start included and end excluded, covering the code
    // without its tags or frontmatter fences. A line break right after the opening tag belongs to
    // the block.
    for (const ScriptBlock& block : found->blocks) texts.push_back(c.source.substr(block.start, block.end - block.start));
    EXPECT_EQ(texts, c.blocks) << c.name;
    // One language must serve for parsing the blocks together: Tsx next to TypeScript gives Tsx,
    // and no blocks at all gives JavaScript.
    EXPECT_EQ(program_language(found->blocks), c.language) << c.name;
  }
  // A script with a src yields two things: an empty block, checked in the loop above, and its path
  // in sources, checked here.
  const Result<ScriptBlocks> head = extract_script_blocks(ComponentFormat::Svelte, blocks_cases()[4].source);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->sources, std::vector<std::string>{"./analytics.js"});
}

// Every case: the masked text keeps the size, every line break and every byte of the blocks, and
// what lies between them parses as nothing but comments.
TEST(ScriptBlocksTest, MaskingKeepsTheBlocksInPlaceAndHidesTheRest) {
  for (const BlocksCase& c : blocks_cases()) {
    const Result<ScriptBlocks> found = extract_script_blocks(c.format, c.source);
    // Cases whose extraction fails are masked with an empty block list, so the entire text has to
    // disappear behind comments or blanks.
    const std::vector<ScriptBlock> blocks = found ? found->blocks : std::vector<ScriptBlock>{};
    const std::string masked = mask_outside_blocks(c.source, blocks);
    ASSERT_EQ(masked.size(), c.source.size()) << c.name;
    // Equal size plus line breaks at the same offsets is what lets a position in the parsed text
    // be used unchanged as a position in the component file.
    for (std::size_t i = 0; i < masked.size(); ++i) {
      if (c.source[i] == '\n') {
        EXPECT_EQ(masked[i], '\n') << c.name << " at " << i;
      }
    }
    for (const ScriptBlock& block : blocks) {
      EXPECT_EQ(masked.substr(block.start, block.end - block.start), c.source.substr(block.start, block.end - block.start))
          << c.name;
    }
    // Blocks that share a line depend on the `;` put before a comment: in the tsx case it
    // separates `const a = <b/>` from `export const c = 1`, which would not parse side by side
    // with a mere comment between them.
    const syntax::SyntaxTree tree = syntax::parse(masked, program_language(blocks));
    EXPECT_EQ(tree.error_count(), 0u) << c.name << ": " << masked;
    if (blocks.empty()) {  // nothing but the `;` of the comment
      for (std::uint32_t i = 1; i < tree.size(); ++i) {
        EXPECT_EQ(tree.node(i).kind, syntax::Kind::EmptyStatement) << c.name << ": " << masked;
      }
    }
  }
}

TEST(ScriptBlocksTest, MaskedTextReadsAsCommentsBetweenTheBlocks) {
  struct Case {
    std::string_view source;
    std::vector<ScriptBlock> blocks;
    std::string_view masked;
  };
  const Case cases[] = {
      {"<a>*/</a><script>x</script>", {{17, 18, Language::JavaScript}}, ";/** </a><scrip*/x;/*crip*/"},
      // After a block the comment opens on the next line: `// c` cannot swallow it.
      {"<script>x // c</script>\n<p>é</p>", {{8, 14, Language::JavaScript}}, ";/*rip*/x // c         \n;/*é</*/"},
      {"<b>", {}, "   "},  // too short for a comment
      {"---\na\n---\n<p/>", {{3, 6, Language::TypeScript}}, "   \na\n   \n    "},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_outside_blocks(c.source, c.blocks), c.masked) << c.source;
}

// A textual search that does not need the code to parse. Results keep their quotes and come in
// text order. Blanks or a line break may stand between keyword, parenthesis and string, as in
// `import ( '../b' )`, but `x.from('no')` and `fromage 'no'` show that neither a method called
// from nor a longer word counts.
TEST(ScriptBlocksTest, QuotedSpecifiersAreFoundByTheirKeywords) {
  EXPECT_EQ(quoted_specifiers("import a from './a'; import \"./side.css\"; const b = await import ( '../b' );\n"
                              "const c = require('c'); x.from('no'); fromage 'no'; export * from \"./a\"; require\n('d')"),
            (std::vector<std::string>{"'./a'", "\"./side.css\"", "'../b'", "'c'", "\"./a\"", "'d'"}));
}

// A component file with the imports and the warnings that analysing it must produce, both compared
// in order.
struct ProgramCase {
  std::string_view name;
  std::string_view path;
  std::string_view source;
  // The fields are the imported name, the local name, the module as written, and a flag that is
  // true for the records that load a module in full. Those records import `*` under a numbered
  // name, __dynamic_import_0 and so on.
  std::vector<ImportRecord> imports;  // of the program, as the index extracts them
  std::vector<std::string_view> warnings;
};

TEST(ScriptBlocksTest, ComponentProgramsImportWhatTheirScriptsImport) {
  // The `* as all` import appears twice, once as written and once as a full load. In the svelte
  // case the re-export from './x' adds no import record. In the case that does not parse, './lazy'
  // is listed twice: number 0 is the script's own import() call, and numbers 1 and 2 are the full
  // loads added for './a' and './lazy' in text order.
  const ProgramCase cases[] = {
      {"vue: each binding is one import; the namespace one is also loaded in full", "src/A.vue",
       "<template><B :f=\"fmt\" /></template>\n<script setup lang=\"ts\">\nimport B from './B.vue'\n"
       "import { fmt as f2 } from '@w/utils'\nimport * as all from './all'\nconst local = 1\n</script>\n",
       {{"default", "B", "./B.vue", false},
        {"fmt", "f2", "@w/utils", false},
        {"*", "all", "./all", false},
        {"*", "__dynamic_import_0", "./all", true}},
       {}},
      {"svelte: module and instance scripts, and a src script loaded in full", "src/C.svelte",
       "<script context=\"module\">export { x } from './x';</script>\n<script src=\"./extra.js\"></script>\n"
       "<script>import y from './y';</script>\n<p>{y}</p>",
       {{"default", "y", "./y", false}, {"*", "__dynamic_import_0", "./extra.js", true}},
       {}},
      {"a script that does not parse: every module it names is loaded in full", "src/D.svelte",
       "<script>import { a } from './a';\nconst = ;\nimport('./lazy')</script>",
       {{"a", "a", "./a", false},
        {"*", "__dynamic_import_0", "./lazy", true},
        {"*", "__dynamic_import_1", "./a", true},
        {"*", "__dynamic_import_2", "./lazy", true}},
       {"Cannot parse the scripts of src/D.svelte (1 errors); every module they import counts as used in full"}},
      {"blocks that cannot be found: every module the file names is loaded in full", "src/E.vue",
       "<script setup>\nimport { a } from './a'\n<template>{{ a }}</template>",
       {{"*", "__dynamic_import_0", "./a", true}},
       {"Cannot find the scripts of src/E.vue: Parse error: <script> without </script> at line 1; every module it "
        "names counts as used in full"}},
      {"mdx with no code at all", "docs/intro.mdx", "# Intro\n\nplain text\n", {}, {}},
  };
  for (const ProgramCase& c : cases) {
    log::CapturingSink sink;
    const std::unique_ptr<FileAnalysis> analysis = FileAnalysis::create(c.path, std::string(c.source));
    // Holds for the failing cases too, and for an MDX file without any code: the file is still
    // analysed as a component instead of being dropped.
    EXPECT_TRUE(analysis->component) << c.name;
    // Imports are read from the finished tree, so records that come from added code are covered
    // along with those of the scripts. The analysed text is printed on failure because that is
    // what was parsed, not c.source.
    EXPECT_EQ(extract_imports(analysis->tree, c.path), c.imports) << c.name << ":\n" << analysis->text;
    std::vector<std::string> expected(c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(sink.texts(log::Level::Warn, kAnalyzerLogTarget), expected) << c.name;
    // The analysed text may run on past the source with added code, so it is cut to the source's
    // length first. The first line break must then sit at the same offset, or be absent from both.
    EXPECT_EQ(analysis->text.substr(0, c.source.size()).find('\n'), c.source.find('\n')) << c.name;
  }
}

// A line of a component lies in a declaration of its scripts, or else in the component itself;
// the names its scripts declare are used by the component past the file's end.
TEST(ScriptBlocksTest, PlacesOutsideDeclarationsBelongToTheDefaultExport) {
  const std::string source =
      "<script setup lang=\"ts\">\n"             // 1
      "import { fmt } from './fmt'\n"            // 2
      "const label = fmt(1)\n"                   // 3
      "onMounted(() => fmt(2))\n"                // 4
      "</script>\n"                              // 5
      "<template>{{ label }}</template>\n";      // 6
  SemanticIndex index;
  index.add_parsed("src/A.vue", FileAnalysis::create("src/A.vue", source));
  // Reference columns below start at 1, so column 0 matches no character and asks about the line
  // as a whole.
  const auto at = [&](std::uint32_t line) { return symbols_at_line(index, "src/A.vue", line, 0).value(); };
  EXPECT_EQ(at(3), std::vector<std::string>{"label"});
  EXPECT_EQ(at(4), std::vector<std::string>{"default"});
  EXPECT_EQ(at(6), std::vector<std::string>{"default"});
  // `fmt` on lines 3 and 4 and in the added function; `label` in the added function only.
  const std::vector<Reference> fmt = find_local_references(index, "src/A.vue", "fmt").value();
  ASSERT_EQ(fmt.size(), 3u);
  // Positions are those of the component file, with columns from 1: `const label = ` fills 14
  // columns, so fmt starts at 15, and `onMounted(() => ` fills 16, so it starts at 17.
  EXPECT_EQ((std::pair(fmt[0].line, fmt[0].column)), (std::pair(3u, 15u)));
  EXPECT_EQ((std::pair(fmt[1].line, fmt[1].column)), (std::pair(4u, 17u)));
  // The source has six lines, so a later line can only lie in the added code. Callers that turn
  // references into file positions have to expect such lines.
  EXPECT_GT(fmt[2].line, 6u);
  const std::vector<Reference> label = find_local_references(index, "src/A.vue", "label").value();
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(symbols_at_line(index, "src/A.vue", label[0].line, label[0].column).value(), std::vector<std::string>{"default"});
  // Deleted lines of a component's base revision, read the same way.
  EXPECT_EQ(recover_deleted_symbols("src/A.vue", source, {3, 6}), (std::vector<std::string>{"label", "default"}));
  // An indented block: the line's statement, not the blanks before it.
  const std::string svelte = "<script context=\"module\">\n\texport const size = 2;\n</script>\n<p>{size}</p>\n";
  index.add_parsed("src/B.svelte", FileAnalysis::create("src/B.svelte", svelte));
  EXPECT_EQ(symbols_at_line(index, "src/B.svelte", 2, 0).value(), std::vector<std::string>{"size"});
}

}  // namespace
}  // namespace talvek::semantic
