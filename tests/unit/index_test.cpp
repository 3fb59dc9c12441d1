#include "semantic/index.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "semantic/parse_ahead.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "unit/temp_dir.hpp"

namespace talvek::semantic {
namespace {

using talvek::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kDynamicWarning =
    "Skipping dynamic import with non-string-literal specifier (template literal or variable). Only string literal "
    "dynamic imports are currently supported for affected analysis.";

std::string import_line(const ImportRecord& r) {
  return r.imported + " " + r.local + " " + r.source + (r.is_dynamic ? " dynamic" : "");
}

std::string export_line(const ExportRecord& r) {
  return r.exported + " " + r.local.value_or("-") + " " + r.source.value_or("-");
}

std::vector<std::string> imports_of(std::string_view text, std::string_view path = "x.ts") {
  const syntax::SyntaxTree tree = syntax::parse(text, syntax::language_for_path(path));
  std::vector<std::string> lines;
  for (const ImportRecord& record : extract_imports(tree, path)) lines.push_back(import_line(record));
  return lines;
}

std::vector<std::string> exports_of(std::string_view text) {
  const syntax::SyntaxTree tree = syntax::parse(text, syntax::Language::TypeScript);
  std::vector<std::string> lines;
  for (const ExportRecord& record : extract_exports(tree)) lines.push_back(export_line(record));
  return lines;
}

struct ImportCase {
  std::string_view source;
  std::vector<std::string> records;  // "imported local source [dynamic]"
  std::size_t warnings = 0;
};

TEST(ExtractImportsTest, Table) {
  const ImportCase cases[] = {
      {"import { a, b as c, 'str name' as d } from './m';", {"a a ./m", "b c ./m", "str name d ./m"}},
      {"import x, { y as z } from './m';", {"default x ./m", "y z ./m"}},
      {"import def, * as ns from \"./n\";", {"default def ./n", "* ns ./n"}},
      // Type-only imports are recorded like value imports.
      {"import type { A } from './a'; import { type B } from './a'; import { A as C } from './a';",
       {"A A ./a", "B B ./a", "A C ./a"}},
      {"import './styles.css'; import {} from './empty';", {}},
      {"import { a } from './\\u0061b\\x63';", {"a a ./abc"}},
      // Static records first, then the dynamic ones numbered in source order at any depth.
      {"const p = import('./lazy');\n"
       "import { s } from './s';\n"
       "class K { async m() { return () => import(\"./deep\"); } }",
       {"s s ./s", "* __dynamic_import_0 ./lazy dynamic", "* __dynamic_import_1 ./deep dynamic"}},
      // A computed specifier is skipped with a warning, and the walk still looks inside it.
      {"foo(import('./a' + import('./inner'))); import(`./t`); import(`./t${x}`); import(name);",
       {"* __dynamic_import_0 ./inner dynamic"},
       4},
      // CommonJS loads are imports too (see ExtractCommonJsImportsTest); other loader calls are not.
      {"const r = require('./r'); import x = require('./y'); loadModule('./z');", {"* r ./r", "* x ./y"}},
      // import() of a type is no dynamic import.
      {"type Q = typeof import('./q'); let v: import('./v').T; type W = import('./w').A.B | Array<import('./u').C>;",
       {}},
      // Inside a namespace or module block an import is not a top-level declaration.
      {"declare module 'm' { import { a } from './a'; }", {}},
  };
  for (const ImportCase& c : cases) {
    const log::CapturingSink sink;
    EXPECT_EQ(imports_of(c.source), c.records) << c.source;
    const std::vector<std::string> warnings = sink.texts(log::Level::Warn, kAnalyzerLogTarget);
    EXPECT_EQ(warnings.size(), c.warnings) << c.source;
    for (const std::string& warning : warnings) EXPECT_EQ(warning, kDynamicWarning);
  }
}

TEST(ExtractImportsTest, LogsEachDynamicImportAndTheTotals) {
  const log::CapturingSink sink;
  imports_of("import a from './a'; import('./b'); import('./c');", "lib/file.tsx");
  EXPECT_THAT(sink.texts(log::Level::Debug, kAnalyzerLogTarget),
              ElementsAre("Found dynamic import: ./b", "Found dynamic import: ./c",
                          "Extracted 3 total imports (1 static, 2 dynamic) from lib/file.tsx"));
}

TEST(ExtractExportsTest, Table) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"export * from './all'; export * as ns from './all2';", {"* - ./all", "ns * ./all2"}},
      {"export default function () {}", {"default - -"}},
      {"export default 42;", {"default - -"}},
      {"export default class Named {}", {"default - -"}},
      {"const a = 1, c = 2; export { a as b, c };", {"b a -", "c c -"}},
      {"export { a as b } from './x'; export { default } from './y'; export { type T } from './t';",
       {"b a ./x", "default default ./y", "T T ./t"}},
      {"export { q as 'q q', 's' as r } from './q';", {"q q q ./q", "r s ./q"}},
      // Destructuring declarators export every name they bind.
      {"export const c = 1, d = 2; export const [a, b] = [1, 2]; export let { e } = o; export var f;",
       {"c - -", "d - -", "a - -", "b - -", "e - -", "f - -"}},
      {"export const { g, h: [i, ...j], k: { l = 1 }, ...m }: { f: (x: number) => void } = o;",
       {"g - -", "i - -", "j - -", "l - -", "m - -"}},
      {"export function f() {} export async function* g() {} export class C {} export abstract class D {}\n"
       "export declare function h(): void;",
       {"f - -", "g - -", "C - -", "D - -", "h - -"}},
      // Enums and namespaces are values; types, ambient modules and aliases export nothing here.
      {"export interface Props {} export enum Color { Red } export const enum E { A } export type T = 1;\n"
       "export namespace N { export const inner = 1; } export declare module 'm' {} export declare global {}\n"
       "export import Z = N.inner; export namespace A.B { }",
       {"Color - -", "E - -", "N - -", "A - -"}},
      // A function and a namespace that merge are one export.
      {"export function f() {} export namespace f { export const x = 1; }", {"f - -"}},
      {"export = foo;", {"default foo -"}},
      {"export as namespace Lib;", {}},
      {"import { a } from './a'; export { a };", {"a a -"}},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(exports_of(source), expected) << source;
}

// Valid TypeScript that the grammar cannot read is blanked where it errs and read again: the
// file then has no syntax error and the records TypeScript would see, at the same offsets.
TEST(FileAnalysisTest, TypeOnlyStarReExportsAreReadAsReExports) {
  const std::string text = "export type * as NS from './x';\nexport type * from './y';\nexport const type = 1;\n";
  const std::unique_ptr<FileAnalysis> file = FileAnalysis::create("a.ts", text);
  EXPECT_EQ(file->tree.error_count(), 0U);
  EXPECT_EQ(file->text.size(), text.size());
  std::vector<std::string> lines;
  for (const ExportRecord& record : extract_exports(file->tree)) lines.push_back(export_line(record));
  EXPECT_THAT(lines, ::testing::ElementsAre("NS * ./x", "* - ./y", "type - -"));
  // An error of another kind is left for the tree to report.
  EXPECT_GT(FileAnalysis::create("b.ts", "export type = 1;\n")->tree.error_count(), 0U);
}

TEST(ExtractCommonJsImportsTest, Table) {
  const ImportCase cases[] = {
      {"const { a, b: c, 'd': e, f = 1, ...rest } = require('./x');",
       {"a a ./x", "b c ./x", "d e ./x", "f f ./x", "* rest ./x"}},
      // A nested pattern binds parts of the member it is under.
      {"const { a: { b, c: [d] } } = require('./x');", {"a b ./x", "a d ./x"}},
      // A whole module bound to a name is a namespace; used as a value itself, its default too.
      {"const m = require('./m'); m.a(); m['b'];", {"* m ./m"}},
      {"const m = require('./m'); m();", {"* m ./m", "default m ./m"}},
      {"let m; m = require('./m'); new m();", {"* m ./m", "default m ./m"}},
      {"import x = require('./x'); x.a; x();", {"* x ./x", "default x ./x"}},
      {"function f() { const m = require('./a'); m.a; }\nfunction g() { const m = require('./b'); m(); }",
       {"* m ./a", "* m ./b", "default m ./a", "default m ./b"}},
      {"import type T = require('./t'); let v: T.Props;", {"* T ./t"}},
      {"export import e = require('./e'); import a = N.b;", {"* e ./e"}},
      // A member read off the call, bound or not; unbound calls are named by their ordinal.
      {"const v = require('./v').deep.more; const { w } = require('./w').x;", {"deep v ./v", "x w ./w"}},
      {"function f() { return require('./a').go(); }\nconst k = (require('./b') as any)['s'];",
       {"go __require_0 ./a", "s k ./b"}},
      // The value escapes: every export may be used there.
      {"foo(require('./e')); const { [k]: z } = require('./c'); const [q] = require('./q');",
       {"* __require_0 ./e", "default __require_0 ./e", "* __require_1 ./c", "default __require_1 ./c",
        "* __require_2 ./q", "default __require_2 ./q"}},
      // Loaded for effects only, not a string, not the global require: nothing.
      {"require('./side'); require(name); require(`./t`); require.resolve('./r'); a.require('./s');", {}},
      // Static ES imports first, then CommonJS, then dynamic imports.
      {"import('./d'); const r = require('./r'); import { s } from './s';",
       {"s s ./s", "* r ./r", "* __dynamic_import_0 ./d dynamic"}},
  };
  for (const ImportCase& c : cases) EXPECT_EQ(imports_of(c.source, "x.ts"), c.records) << c.source;
  // In JavaScript files the same.
  EXPECT_EQ(imports_of("const { a } = require('./x');\nexports.b = require('./y').c;\n", "x.cjs"),
            (std::vector<std::string>{"a a ./x", "c __require_1 ./y"}));
}

TEST(ExtractCommonJsExportsTest, Table) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      // Named members; "default" is the module value, which holds them.
      {"exports.a = 1; module.exports.b = b; exports['c'] = function () {}; module.exports['d'] = x;",
       {"a - -", "default - -", "b b -", "c - -", "d x -"}},
      {"module.exports = { a, b: c, 'd': 1, m() {}, [k]: 2, e: require('./e'), f: require('./f').g };",
       {"default - -", "a a -", "b c -", "d - -", "m - -", "e * ./e", "f g ./f"}},
      {"module.exports = function () {};", {"default - -"}},
      {"module.exports = exports = { a };", {"default - -", "a a -"}},
      {"exports = module.exports = fn; exports.b = 1;", {"default fn -", "b - -"}},
      // Passing another module on is a re-export of it, its module value included.
      {"module.exports = require('./all');", {"default - -", "* - ./all", "default default ./all"}},
      {"module.exports = { ...require('./spread'), ...other };", {"default - -", "* - ./spread"}},
      {"exports.b = require('./y').c; exports.d = require('./z');", {"b c ./y", "default - -", "d * ./z"}},
      {"export = { a };", {"default - -", "a a -"}},
      {"export import e = require('./e');", {"e * ./e"}},
      // Not exports: assigning the `exports` binding itself, other objects, nested statements.
      {"exports = {}; other.exports = 1; module.other = 2; function f() { module.exports = 3; }", {}},
      {"exports.a = 1; exports.a = 2;", {"a - -", "default - -"}},
      // The branches of a top-level if export as well.
      {"if (prod) {\n  module.exports = require('./p');\n} else if (x) exports.a = 1;\nelse { exports.b = 2; }",
       {"default - -", "* - ./p", "default default ./p", "a - -", "b - -"}},
      // module.exports assigned from a name: the members of that name's object are exported too.
      {"const api = { a, b: 1 }; api.c = () => 1; module.exports = api; other.d = 2;",
       {"a a -", "b - -", "c - -", "default api -"}},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(exports_of(source), expected) << source;
}

TEST(StringLiteralValueTest, DecodesEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"('plain')", "plain"},
      {R"("a\nb\tc\r")", "a\nb\tc\r"},
      {R"('\\ \' \"')", "\\ ' \""},
      {R"('\x41\u0042\u{43}\u{1F600}')", "ABC\xF0\x9F\x98\x80"},
      {R"('\uD83D\uDE00')", "\xF0\x9F\x98\x80"},
      {R"('\uD800x')", "\xEF\xBF\xBDx"},  // a lone surrogate
      {"'a\\\nb\\\r\nc\\\xE2\x80\xA8" "d'", "abcd"},  // line continuations: LF, CRLF, U+2028
      {R"('\0\101\7\08')", std::string_view("\0A\a\0" "8", 5)},
      {R"('\q\$')", "q$"},
      {"'caf\xC3\xA9'", "caf\xC3\xA9"},
  };
  for (const auto& [literal, value] : cases) EXPECT_EQ(string_literal_value(literal), value) << literal;
}

TEST(PathOrderTest, ComparesComponentByComponent) {
  EXPECT_TRUE(path_order_less("a/x.ts", "a-b/x.ts"));  // byte order would put '-' before '/'
  EXPECT_FALSE(path_order_less("a-b/x.ts", "a/x.ts"));
  EXPECT_TRUE(path_order_less("a/b", "a/b/c"));
  EXPECT_TRUE(path_order_less("a/b/c", "a/c"));
  EXPECT_TRUE(path_order_less("/abs/z", "rel"));
  for (const auto& [a, b] : {std::pair<std::string_view, std::string_view>{"a/./b", "a/b"}, {"a//b/", "a/b"}}) {
    EXPECT_FALSE(path_order_less(a, b)) << a;
    EXPECT_FALSE(path_order_less(b, a)) << a;
  }
  // The byte-wise order of plain paths is the same, for every pair.
  const std::vector<std::string_view> plain = {"a", "a/b", "a/b/c", "a/c", "a-b/x.ts", "a/x.ts", "a.b", "ab",
                                               "/abs/z", "/abs", "rel", "a/b-c", "a/b/", "a/./b", "a//b", "./a"};
  for (std::string_view a : plain) {
    for (std::string_view b : plain) {
      if (!is_plain_path(a) || !is_plain_path(b)) continue;
      EXPECT_EQ(plain_path_less(a, b), path_order_less(a, b)) << a << " < " << b;
    }
  }
  for (std::string_view path : {"a/b/", "a/./b", "a//b", "./a", "a/.", ".", ""}) EXPECT_FALSE(is_plain_path(path)) << path;
}

Project project(std::string name, std::string source_root) {
  Project p;
  p.name = name;
  p.root = source_root;
  p.source_root = std::move(source_root);
  return p;
}

// Everything the index holds, keys sorted, one line per record.
std::string dump(const SemanticIndex& index) {
  std::vector<std::string> lines;
  for (const auto& [path, file] : index.files) {
    lines.push_back("file " + path + " errors=" + std::to_string(index.file(path)->tree.error_count()));
    for (const std::string& source : file->side_effect_sources()) lines.push_back("side effect " + path + ": " + source);
  }
  for (const auto& [path, records] : index.imports) {
    for (const ImportRecord& r : records) lines.push_back("import " + path + ": " + import_line(r));
  }
  for (const auto& [path, records] : index.exports) {
    for (const ExportRecord& r : records) lines.push_back("export " + path + ": " + export_line(r));
  }
  std::sort(lines.begin(), lines.end());  // per-file record order is kept: each line names its place
  std::vector<std::string> keyed;
  for (const auto& [key, entries] : index.import_index) {
    std::string line = "importers " + key.first + " " + key.second + ":";
    for (const ImportIndexEntry& e : entries) {
      line += fmt::format(" [{} {} {}{}]", e.importer, e.local, e.source, e.is_dynamic ? " dynamic" : "");
    }
    keyed.push_back(line);
  }
  for (const auto& [target, entries] : index.reexport_index) {
    std::string line = "reexporters " + target + ":";
    for (const ReexportEntry& e : entries) {
      line += fmt::format(" [{} {} {} {}]", e.barrel, e.exported, e.local.value_or("-"), e.source);
    }
    keyed.push_back(line);
  }
  std::sort(keyed.begin(), keyed.end());
  std::string out;
  for (const auto& list : {lines, keyed}) {
    for (const std::string& line : list) out += line + "\n";
  }
  return out;
}

// A workspace under <tmp>/ws with two libraries and an app; <tmp>/outside.ts is outside it.
class SemanticIndexTest : public ::testing::Test {
 protected:
  SemanticIndexTest() : root(tmp.path("ws")) {
    tmp.write({
        {"outside.ts", "export const far = 1;\n"},
        {"ws/package.json", R"({ "name": "ws", "workspaces": ["libs/*", "apps/*"] })"},
        {"ws/libs/a/package.json", R"({ "name": "@ws/a" })"},
        {"ws/libs/a/src/index.ts", "export * from './math';\nexport { sub as minus } from './math';\n"},
        {"ws/libs/a/src/math.ts", "export function add() {}\nexport function sub() {}\n"},
        {"ws/libs/a-b/src/x.ts", "import { add } from '../../a/src/math';\n"},
        {"ws/libs/a/src/x.ts", "import { add as plus } from './math';\n"},
        {"ws/libs/b/src/index.ts",
         "import { add } from '@ws/a';\nexport default function b() { return import('./lazy'); }\n"},
        {"ws/libs/b/src/lazy.ts", "export const lazy = 1;\n"},
        {"ws/apps/app/main.tsx",
         "import b from 'b';\nimport { add, minus as m } from '@ws/a';\nimport * as math from '@ws/a/math';\n"
         "import { far } from '../../../outside';\nimport React from 'react';\nimport './styles.css';\n"},
        {"ws/apps/app/build.ts", "import { lazy } from '../../libs/b/src/lazy';\n"},
        {"ws/apps/app/broken.ts", "import { add } from '@ws/a';\nexport const = ;\n"},
        {"ws/apps/app/latin1.ts", "export const s = '\xE9';\n"},
        {"ws/apps/app/notes.md", "# not a source file\n"},
        {"ws/apps/app/types.d.ts", "export declare const t: number;\n"},
        // Pruned: never read, or their imports would show in the dump.
        {"ws/apps/app/build/gen.ts", "import { add } from '@ws/a';\n"},
        {"ws/apps/app/dist/out.js", "import { add } from '@ws/a';\n"},
        {"ws/apps/app/.storybook/main.ts", "import { add } from '@ws/a';\n"},
        {"ws/apps/app/node_modules/dep/index.ts", "import { add } from '@ws/a';\n"},
    });
    projects = {project("a", "libs/a/src"), project("a-b", "libs/a-b/src"), project("b", "libs/b/src"),
                project("app", "apps/app"), project("ghost", "libs/ghost"),
                // Overlaps the source roots of a, a-b and b.
                project("all-libs", "libs")};
  }

  SemanticIndex build(std::size_t workers = 0, IndexMode mode = IndexMode::Lazy) const {
    return build_semantic_index(projects, root, std::make_shared<Profiler>(false), nullptr, workers, mode);
  }

  TempDir tmp;
  std::string root;
  std::vector<Project> projects;
};

TEST_F(SemanticIndexTest, IndexesTheWorkspace) {
  const log::CapturingSink sink;
  IndexBuildTimings timings;
  const SemanticIndex index = build_semantic_index(projects, root, std::make_shared<Profiler>(false), &timings);

  EXPECT_EQ(dump(index),
            "export apps/app/latin1.ts: s - -\n"
            "export apps/app/types.d.ts: t - -\n"
            "export libs/a/src/index.ts: * - ./math\n"
            "export libs/a/src/index.ts: minus sub ./math\n"
            "export libs/a/src/math.ts: add - -\n"
            "export libs/a/src/math.ts: sub - -\n"
            "export libs/b/src/index.ts: default - -\n"
            "export libs/b/src/lazy.ts: lazy - -\n"
            "file apps/app/broken.ts errors=1\n"
            "file apps/app/build.ts errors=0\n"
            "file apps/app/latin1.ts errors=0\n"
            "file apps/app/main.tsx errors=0\n"
            "file apps/app/types.d.ts errors=0\n"
            "file libs/a-b/src/x.ts errors=0\n"
            "file libs/a/src/index.ts errors=0\n"
            "file libs/a/src/math.ts errors=0\n"
            "file libs/a/src/x.ts errors=0\n"
            "file libs/b/src/index.ts errors=0\n"
            "file libs/b/src/lazy.ts errors=0\n"
            "import apps/app/broken.ts: add add @ws/a\n"
            "import apps/app/build.ts: lazy lazy ../../libs/b/src/lazy\n"
            "import apps/app/main.tsx: * math @ws/a/math\n"
            "import apps/app/main.tsx: add add @ws/a\n"
            "import apps/app/main.tsx: default React react\n"
            "import apps/app/main.tsx: default b b\n"
            "import apps/app/main.tsx: far far ../../../outside\n"
            "import apps/app/main.tsx: minus m @ws/a\n"
            "import libs/a-b/src/x.ts: add add ../../a/src/math\n"
            "import libs/a/src/x.ts: add plus ./math\n"
            "import libs/b/src/index.ts: * __dynamic_import_0 ./lazy dynamic\n"
            "import libs/b/src/index.ts: add add @ws/a\n"
            "side effect apps/app/main.tsx: ./styles.css\n"
            "importers libs/a/src/index.ts add: [apps/app/broken.ts add @ws/a] [apps/app/main.tsx add @ws/a] "
            "[libs/b/src/index.ts add @ws/a]\n"
            "importers libs/a/src/index.ts minus: [apps/app/main.tsx m @ws/a]\n"
            "importers libs/a/src/math.ts *: [apps/app/main.tsx math @ws/a/math]\n"
            "importers libs/a/src/math.ts add: [libs/a/src/x.ts plus ./math] [libs/a-b/src/x.ts add ../../a/src/math]\n"
            "importers libs/b/src/index.ts default: [apps/app/main.tsx b b]\n"
            "importers libs/b/src/lazy.ts *: [libs/b/src/index.ts __dynamic_import_0 ./lazy dynamic]\n"
            "importers libs/b/src/lazy.ts lazy: [apps/app/build.ts lazy ../../libs/b/src/lazy]\n"
            "reexporters libs/a/src/math.ts: [libs/a/src/index.ts * - ./math] [libs/a/src/index.ts minus sub ./math]\n");

  EXPECT_EQ(index.projects, projects);
  EXPECT_EQ(timings.files, 11u);
  EXPECT_EQ(timings.imports, 12u);
  EXPECT_GT(timings.source_bytes, 0u);

  // The accessors answer from the maps.
  ASSERT_NE(index.file("apps/app/broken.ts"), nullptr);
  // A file that is not UTF-8 is read with U+FFFD for the bytes that are not.
  ASSERT_NE(index.file("apps/app/latin1.ts"), nullptr);
  EXPECT_EQ(index.file("apps/app/latin1.ts")->text, "export const s = '\uFFFD';\n");
  EXPECT_EQ(index.file("libs/a/src/../src/math.ts"), nullptr);  // keys are the walk's paths, not normalised
  ASSERT_NE(index.exports_of("libs/a/src/math.ts"), nullptr);
  EXPECT_EQ(index.exports_of("libs/a/src/math.ts")->size(), 2u);
  ASSERT_NE(index.importers_of("libs/a/src/index.ts", "minus"), nullptr);
  EXPECT_EQ(index.importers_of("libs/a/src/index.ts", "sub"), nullptr);
  ASSERT_NE(index.reexporters_of("libs/a/src/math.ts"), nullptr);
  EXPECT_EQ(index.reexporters_of("libs/a/src/index.ts"), nullptr);

  EXPECT_THAT(sink.texts(log::Level::Warn, kAnalyzerLogTarget),
              ElementsAre("Source root does not exist: " + root + "/libs/ghost"));
  const std::vector<std::string> debug = sink.texts(log::Level::Debug, kAnalyzerLogTarget);
  EXPECT_THAT(debug, Contains("Parse errors in " + root + "/apps/app/broken.ts: 1 errors"));
  EXPECT_THAT(debug, Contains("Built import index with 7 entries covering 5 unique symbols"));
  EXPECT_THAT(debug, Contains("Built re-export index with 1 source files re-exported from elsewhere"));
  // Files reached from two source roots are analysed once.
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Scanned libs/a/src/x.ts: 1 imports, 0 exports"), 1);
}

TEST_F(SemanticIndexTest, CollectsSourceFilesPerSourceRoot) {
  const log::CapturingSink sink;
  const std::vector<SourceFile> files =
      collect_source_files({project("app", "apps/app"), project("outside", tmp.path("outside.ts")),
                            project("pruned-root", "apps/app/build")},
                           root);
  std::vector<std::string> app;
  for (const SourceFile& file : files) {
    if (file.path.starts_with(root + "/apps/app/")) app.push_back(file.relative + " <- " + file.path.substr(root.size()));
  }
  std::sort(app.begin(), app.end());
  EXPECT_THAT(app, ElementsAre("apps/app/broken.ts <- /apps/app/broken.ts", "apps/app/build.ts <- /apps/app/build.ts",
                               "apps/app/latin1.ts <- /apps/app/latin1.ts", "apps/app/main.tsx <- /apps/app/main.tsx",
                               "apps/app/types.d.ts <- /apps/app/types.d.ts"));
  // A source root outside the workspace is not walked.
  EXPECT_THAT(files, ::testing::Not(Contains(::testing::Field(&SourceFile::path, tmp.path("outside.ts")))));

  // The workspace root however written walks the whole workspace, under the paths it has when written "".
  const auto walked = [&](const char* source_root) {
    std::vector<std::string> out;
    for (const SourceFile& file : collect_source_files({project("whole", source_root)}, root)) {
      out.push_back(file.relative + " <- " + file.path.substr(root.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> whole = walked("");
  EXPECT_EQ(whole.size(), 11u);  // the eleven indexed files
  EXPECT_THAT(whole, Contains("apps/app/main.tsx <- /apps/app/main.tsx"));
  for (const char* source_root : {".", "./", ".//."}) EXPECT_EQ(walked(source_root), whole) << source_root;
  // And so is any other source root: "./apps//app/" walks what "apps/app" does.
  EXPECT_EQ(walked("./apps//app/").size(), 5u);
  EXPECT_THAT(walked("./apps//app/"), Contains("apps/app/main.tsx <- /apps/app/main.tsx"));
  EXPECT_THAT(sink.texts(log::Level::Warn, kAnalyzerLogTarget), IsEmpty());
}

TEST_F(SemanticIndexTest, OneWorkerAndAllWorkersBuildTheSameIndex) {
  const std::string serial = dump(build(1));
  EXPECT_EQ(dump(build(std::max<std::size_t>(worker_count(), 4))), serial);
  EXPECT_EQ(dump(build()), serial);
  // Parsing every file up front gives the same records as scanning them.
  EXPECT_EQ(dump(build(0, IndexMode::Full)), serial);
}

// Files are parsed when asked for, once; parsing ahead reaches the users of a changed file, and
// never the files that do not use it, and stopping it leaves the index whole.
TEST_F(SemanticIndexTest, ParsesOnDemandAndAheadOfTheTrace) {
  const SemanticIndex index = build();
  EXPECT_EQ(index.parsed_file("libs/a/src/math.ts"), nullptr);
  const FileAnalysis* math = index.file("libs/a/src/math.ts");
  ASSERT_NE(math, nullptr);
  EXPECT_EQ(index.file("libs/a/src/math.ts"), math);
  EXPECT_EQ(index.parsed_file("libs/a/src/math.ts"), math);
  if (worker_count() < 2) GTEST_SKIP() << "parsing ahead needs a second thread";
  {
    const ParseAhead ahead(index, {"libs/a/src/math.ts"});
    // The users, direct (x.ts of a and a-b) and through the barrel (index.ts, then main.tsx).
    for (int wait = 0; wait < 500 && index.parsed_file("apps/app/main.tsx") == nullptr; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(index.parsed_file("apps/app/main.tsx"), nullptr);
    EXPECT_NE(index.parsed_file("libs/a-b/src/x.ts"), nullptr);
  }
  EXPECT_EQ(index.parsed_file("libs/b/src/lazy.ts"), nullptr);
  EXPECT_EQ(index.parsed_file("apps/app/types.d.ts"), nullptr);
  // Stopped at once, with the index freed right after.
  const SemanticIndex other = build();
  { const ParseAhead ahead(other, {"libs/a/src/math.ts"}); }
}

// The workspace's own modules outside every source root: found through the ignore rules, never in
// node_modules, build output, fixtures or dot-entries, and never a second time under a source root.
TEST(CollectFilesOutsideSourceRootsTest, Table) {
  TempDir dir({{".ignore", "generated/\n"},
               {"jest.config.packages.js", ""},
               {"scripts/release.ts", ""},
               {"scripts/notes.md", ""},
               {"tools/gen/index.mts", ""},
               {"packages/a/jest.config.ts", ""},  // the project's, outside its source root
               {"packages/a/src/index.ts", ""},
               {"packages/b/index.ts", ""},
               {"generated/x.ts", ""},
               {"node_modules/dep/index.js", ""},
               {"packages/a/node_modules/dep/index.js", ""},
               {"dist/index.js", ""},
               {"packages/b/build/out.js", ""},
               {"__fixtures__/case.ts", ""},
               {".github/script.js", ""},
               {".eslintrc.js", ""}});
  const auto project_at = [](std::string name, std::string source_root) {
    return Project{.name = std::move(name), .root = source_root, .source_root = source_root};
  };
  const auto collected = [&](const std::vector<Project>& projects) {
    std::vector<std::string> out;
    for (const SourceFile& file : collect_files_outside_source_roots(projects, dir.path())) {
      EXPECT_EQ(file.path, dir.path(file.relative));
      out.push_back(file.relative);
    }
    std::ranges::sort(out);
    return out;
  };
  const std::vector<Project> projects = {project_at("a", "packages/a/src"), project_at("b", "./packages/b/")};
  EXPECT_THAT(collected(projects), ElementsAre("jest.config.packages.js", "packages/a/jest.config.ts",
                                               "scripts/release.ts", "tools/gen/index.mts"));
  // A source root that is the workspace root holds everything already; no project, nothing to own.
  EXPECT_THAT(collected({project_at("a", "packages/a/src"), project_at("root", "")}), IsEmpty());
  EXPECT_THAT(collected({project_at("dot", ".")}), IsEmpty());
  EXPECT_THAT(collected({}), IsEmpty());
}

}  // namespace
}  // namespace talvek::semantic
