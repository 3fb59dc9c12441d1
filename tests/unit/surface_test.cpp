// The module-surface scan against the tree-based extraction, on cases chosen to trip a lexer:
// each case must give the tree's records exactly, or say it is unsure where `unsure` says so.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "semantic/index.hpp"
#include "semantic/script_blocks.hpp"
#include "semantic/surface.hpp"
#include "semantic/surface_check.hpp"
#include "support/log.hpp"

namespace talvek::semantic {
namespace {

// The extension in `path` picks how the code is read: a script language for `a.ts`, a component
// format for `A.vue`. A scan that is sure where `unsure` is set fails the case, just as the
// reverse does.
struct Case {
  std::string_view path;
  std::string_view code;
  bool unsure = false;  // the scan must give up here (the tree reads it in a way it cannot tell)
};

// Used only in failure messages; the verdict comes from surface_difference.
std::string records(const ModuleSurface& s) {
  std::string out;
  for (const auto& r : s.imports) out += describe(r) + "\n";
  for (const auto& r : s.exports) out += describe(r) + "\n";
  return out;
}

// The scan agrees with the tree on `c` (and is sure unless the case says otherwise).
void expect_same(const Case& c) {
  SCOPED_TRACE(std::string(c.path) + ": " + std::string(c.code));
  const ModuleSurface scan = scan_file_surface(c.path, c.code);
  const auto analysis = FileAnalysis::create(c.path, std::string(c.code));
  const TreeSurface tree = tree_surface(*analysis, c.path);
  // A tree with parse errors is no yardstick, so a mistyped case fails here. The ASSERT returns
  // from this helper alone, and the caller's loop goes on to the next case.
  ASSERT_EQ(tree.parse_errors, 0u) << "the case must parse";
  if (c.unsure) {
    // Giving up is all that is asked here; the records of an unsure scan are not compared with the
    // tree's.
    EXPECT_TRUE(scan.unsure) << records(scan);
    return;
  }
  // Stops before the comparison, and the message gives the reason and the byte offset that the
  // scan recorded.
  ASSERT_FALSE(scan.unsure) << scan.unsure_reason << " at byte " << scan.unsure_offset;
  EXPECT_EQ(surface_difference(scan, tree), "") << records(scan);
  // A second guard that does not rely on surface_difference: a scan that is sure but found neither
  // imports nor exports fails when the tree has imports.
  EXPECT_FALSE(scan.imports.empty() && scan.exports.empty() && !tree.imports.empty());
}

TEST(SurfaceScanTest, LexesWhatHidesImportsLikeTheParser) {
  // Modules named `no` are decoys inside strings, comments, regular expressions, templates and JSX
  // text; a record for one means the scan misjudged where such text begins or ends. Whether a
  // slash starts a regular expression depends on what precedes it: after `if (x)` it does, while
  // after the member name in `x.return / 2` it divides. Entries ending in `true` are valid code on
  // which the scan must give up.
  const Case cases[] = {
      // Regular expressions and division.
      {"a.ts", "const r = /import x from 'no'/g; import a from './a';"},
      {"a.ts", "const q = a / b / c; import a from './a';"},
      {"a.ts", "if (x) /require('no')/.test(s); import a from './a';"},
      {"a.ts", "const r = x.return / 2; const s = /[/]require('no')/; export const t = 1;"},
      {"a.js", "let v = typeof /x/ === 'object' ? require('./a') : 0;"},
      {"a.ts", "a++ / 2; export { a };"},
      // Template literals, nested.
      {"a.ts", "const t = `import x from 'no' ${`${require('./a')}`} require('no')`; export default t;"},
      {"a.ts", "const t = `${ { a: `}` }.a }`; import b from './b';"},
      {"a.ts", "const t = `a${b}c${require('./d').e}f`;"},
      // Comments in odd places.
      {"a.ts", "import /* x */ a /* from 'no' */ from /* y */ './a'; // import b from 'no'\nexport /* c */ { a };"},
      {"a.ts", "const x = require(/* 'no' */ './a');"},
      {"a.js", "// require('no')\n/* require('no') */ const y = require('./y');"},
      // import.meta, import type, export type {}, dynamic import.
      {"a.ts", "const u = import.meta.url; const m = import('./m'); await import('./n');"},
      {"a.ts", "import type { A } from './a'; import { type B, C } from './b'; import type D from './d';"},
      {"a.ts", "export type { A, B as C } from './x'; export { type D, E }; export type T = { a: 1 };"},
      {"a.ts", "import x, * as ns from './x'; import { default as y, 'str name' as z } from './y'; import './side';"},
      {"a.ts", "let t: typeof import('./t');", true},
      {"a.ts", "const lazy = () => import('./page').then((m) => m.default);"},
      // Exports.
      {"a.ts", "export * from './a'; export * as ns from './b'; export { x as default, y } from './c';"},
      {"a.ts", "export const { a, b: [c, d = 1], ...e } = o, f = 2; export let g; export var h = 1, i = 2;"},
      {"a.ts", "export function f(a: string): void;\nexport function f(a) {}\nexport async function* g() {}"},
      {"a.ts", "export default class {}\nexport abstract class A {}\nexport declare const d: number;"},
      {"a.ts", "export enum E { A }\nexport const enum F { B }\nexport namespace N.M { export const x = 1 }\n"
               "export declare module 'm' { export const y: 1 }\nexport interface I {}\nexport type U = I;"},
      {"a.ts", "function f() {}\nnamespace f { export const a = 1 }\nexport { f };\nexport namespace f {}"},
      {"a.ts", "import x = require('./x');\nimport N = M.N;\nexport = x;"},
      {"a.js", "class K { a = require('./a'); static b = require('./b').c; m() { const d = require('./d'); } }"},
      {"a.ts", "export const value: Map<string, number> = new Map();\nexport const next = 1;"},
      // Decorators.
      {"a.ts", "@Component({ selector: 'x' })\nexport class C {}\n@a.b() @c export class D {}"},
      {"a.ts", "export @dec() class E { @field() x = require('./x'); }"},
      {"a.ts", "@sealed\nexport default class Qux {}", true},
      // JSX with `>`, `{}` and strings.
      {"a.tsx", "import React from 'react';\nexport const A = () => <div title=\"{require('no')}\" x='/'>"
                "text / here {`${b}`} {/* c */}<B {...p} c={{ d: require('./d') }} /></div>;"},
      {"a.jsx", "const e = <><a href=\"//x\">import x from 'no'</a>{cond ? <b/> : <i>{x / 2}</i>}</>;\n"
                "export default e;"},
      {"a.tsx", "const f = <T,>(x: T) => x;", true},
      {"a.js", "const el = <p>{a}</p> / 2; const re = a < b ? /x/ : 2; module.exports = { el };"},
      // require at any depth, in the forms CommonJS code takes, and inside strings and comments.
      {"a.js", "const s = \"require('no')\"; // require('no')\nconst a = require('./a');\nconst { b, c: d, ...e } = "
               "require('./b');\nconst f = require('./f').g;\nrequire('./side');\nuse(require('./h'));\n"
               "require('./i').j();\nfunction k() { return require('./k'); }"},
      {"a.js", "const m = require('./m'); m(); const n = require('./n'); n.x(); let o; o = require('./o');"},
      {"a.js", "const [p] = require('./p').list; const q = require(name); const r = require(`./r`);"},
      {"a.js", "module.exports = { a, b: require('./b'), c: require('./c').d, ...require('./e'), f() {}, "
               "get g() { return 1; }, 'h': 1 };"},
      {"a.js", "exports.a = 1; exports.b = b; module.exports.c = require('./c'); exports['d'] = function () {};"},
      {"a.js", "const api = {};\napi.x = 1;\nmodule.exports = api;"},
      {"a.js", "if (process.env.NODE_ENV === 'production') {\n  module.exports = require('./prod');\n} else "
               "module.exports = require('./dev');"},
      {"a.cjs", "module.exports = require('./all');"},
      {"a.ts", "const x = (require('./x'));", true},
  };
  for (const Case& c : cases) expect_same(c);
}

// Import and export lists are read by one reader; they differ in what may follow `as`, in a string
// without `as`, and in `type as`.
TEST(SurfaceScanTest, ReadsImportAndExportSpecifierListsAlike) {
  // `type` is a modifier in `type g` but a plain name in `type as x`, which renames a member
  // called `type`; `type type as y` has it as both. On the two lists with `type as as` the scan
  // must give up.
  const Case cases[] = {
      {"a.ts", "import { a, b as c, 'd e' as f, type g, type h as i, } from './m';"},
      {"a.ts", "export { a, b as c, type g, type h as i, } from './m'; export { x as 'y z', 'w' as 'v' } from './n';"},
      {"a.ts", "const a = 1, b = 2; export { a as default, b as 'b c' };"},
      {"a.ts", "import { type as x } from './m'; import { type type as y } from './n'; import { type 'a' as z } from './o';"},
      {"a.ts", "export { type type as x }; export { type 'a' as b } from './m'; const type = 1;"},
      {"a.ts", "export { type as as x } from './m';", true},
      {"a.ts", "import { type as as } from './m';", true},
  };
  for (const Case& c : cases) expect_same(c);
}

TEST(SurfaceScanTest, ComponentFilesAreReadAsTheirProgram) {
  // The import in the Vue template is plain text and must not be recorded, whereas those in the
  // script block must. The Svelte file exports through `export let`, which scan and tree have to
  // report alike.
  const Case cases[] = {
      {"A.vue", "<template><div>{{ a / 2 }} import x from 'no'</div></template>\n"
                "<script setup lang=\"ts\">\nimport B from './B.vue'\nconst a = await import('./c')\n</script>\n"},
      {"A.svelte", "<script>\n  import { onMount } from 'svelte';\n  export let name;\n</script>\n<h1>{name}</h1>\n"},
  };
  for (const Case& c : cases) expect_same(c);
}

// A component whose scripts hold no code is not parsed: its program must then be one that parses
// without errors and declares nothing, whatever bytes its template holds.
TEST(SurfaceScanTest, AComponentWithoutScriptCodeReadsAsNoCode) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"A.svelte", "<h1>{a / 2} */ /* `${ import x from 'no'</h1>\n<!-- --> \xe2\x80\xa8 \xff\xfe end"},
      {"A.svelte", "<script lang=\"ts\">\n\t\r\n</script>\n<p>*/</p>"},
      {"A.vue", "<template><p/></template>\n<script src=\"./logic.js\"></script>\n"},
      {"A.astro", "---\n---\n<p>*/</p>"},
      {"A.mdx", "# Title\n\n*/ text\n"},
      {"A.svelte", "*/"},
      {"A.svelte", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const Result<ScriptBlocks> blocks = extract_script_blocks(*component_format(c.path), c.code);
    ASSERT_TRUE(blocks.has_value());
    const std::string masked = mask_outside_blocks(c.code, blocks->blocks);
    // The masked text has to read as an empty program under each of these grammars, not just under
    // one of them.
    for (const syntax::Language language :
         {syntax::Language::TypeScript, syntax::Language::Tsx, syntax::Language::JavaScript}) {
      const syntax::SyntaxTree tree = syntax::parse(masked, language);
      EXPECT_EQ(tree.error_count(), 0u);
      // A program without code shows in one of two ways: the root has no child, or its first child
      // is an empty statement. kNoNode is tested first so that it is not passed to node().
      EXPECT_EQ(tree.first_child(syntax::SyntaxTree::root()) == syntax::kNoNode ||
                    tree.node(tree.first_child(syntax::SyntaxTree::root())).kind == syntax::Kind::EmptyStatement,
                true);
    }
    expect_same(c);
  }
  // A NUL byte ends a comment for the parser: such a file is parsed, and its errors said.
  log::CapturingSink sink;
  // The `sv` suffix keeps the NUL and the text after it; a view made from a plain literal would
  // end before the NUL, and the case would test nothing.
  const std::string_view nul = "<p>a</p> \0 b"sv;
  // Parse errors do not make this surface unsure; they are told by the single warning checked
  // next.
  EXPECT_FALSE(scan_file_surface("A.svelte", nul).unsure);
  EXPECT_EQ(sink.texts(log::Level::Warn, kAnalyzerLogTarget),
            std::vector<std::string>{
                "Cannot parse the scripts of A.svelte (3 errors); every module they import counts as used in full"});
}

TEST(SurfaceScanTest, UnreadableTextIsUnsure) {
  // One text for each thing left open: a string, a template, a comment, a regular expression and a
  // parenthesis, then a brace closed but not opened and a JSX element without its end. expect_same
  // demands a tree without parse errors, so these go straight to the scan.
  for (const std::string_view code : {"const s = 'open", "const t = `open ${", "/* open", "const r = /open",
                                      "f(;", "a}", "<div>"}) {
    EXPECT_TRUE(scan_module_surface(code, syntax::Language::JavaScript).unsure) << code;
  }
}

TEST(SurfaceScanTest, IdentifierSetHoldsTheNamesOfTheFile) {
  const ModuleSurface s = scan_module_surface(
      "import { alpha } from './a';\nconst beta = gamma.delta + obj['epsilon'];\n// zeta\nconst eta = 'not a name';\n"
      "const el = <Theta.Item iota=\"kappa\" />;",
      syntax::Language::Tsx);
  ASSERT_FALSE(s.unsure);
  // `epsilon` is written as a string but serves as a member key, so it counts as a name; `Theta`,
  // `Item` and `iota` come from a JSX tag and its attribute.
  for (const std::string_view name : {"alpha", "beta", "gamma", "delta", "epsilon", "Theta", "Item", "iota"}) {
    EXPECT_TRUE(s.identifiers.contains(name)) << name;
  }
  // `zeta` stands in a comment, `kappa` in an attribute value and `not` in a plain string, whose
  // words are not taken as names; `missing` is nowhere in the text.
  for (const std::string_view name : {"zeta", "kappa", "missing", "not"}) {
    EXPECT_FALSE(s.identifiers.contains(name)) << name;
  }
}

}  // namespace
}  // namespace talvek::semantic
