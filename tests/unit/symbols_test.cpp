#include "semantic/symbols.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace talvek::semantic {
namespace {

using Names = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kFile = "src/a.ts";

SemanticIndex index_of(std::string_view text, std::string_view path = kFile) {
  SemanticIndex index;
  index.add_parsed(std::string(path), FileAnalysis::create(path, std::string(text)));
  return index;
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> analyzer_debug(const log::CapturingSink& sink) {
  return sink.texts(log::Level::Debug, kAnalyzerLogTarget);
}

struct LineCase {
  std::string_view source;
  std::uint32_t line;
  Names expected;
};

const LineCase kLineCases[] = {
    // Inside a function body (column 0 is whitespace of the block), and its first line.
    {"function f() {\n  const y = 1;\n  return y;\n}\n", 3, {"f"}},
    {"function f() {\n  const y = 1;\n  return y;\n}\n", 2, {"f"}},
    {"function f() {\n  const y = 1;\n  return y;\n}\n", 1, {"f"}},
    // The outermost named declaration wins: a class for its methods, a function for nested ones.
    {"class C {\n  m() {\n    return 1;\n  }\n}\n", 1, {"C"}},
    {"class C {\n  m() {\n    return 1;\n  }\n}\n", 3, {"C"}},
    {"function f() {\n  function g() {\n    return 1;\n  }\n}\n", 3, {"f"}},
    {"const h = () => {\n  return 1;\n};\n", 2, {"h"}},
    // Types.
    {"interface I {\n  a: string;\n}\ntype T = {\n  b: number;\n};\n", 1, {"I"}},
    {"interface I {\n  a: string;\n}\ntype T = {\n  b: number;\n};\n", 2, {"I"}},
    {"interface I {\n  a: string;\n}\ntype T = {\n  b: number;\n};\n", 4, {"T"}},
    {"interface I {\n  a: string;\n}\ntype T = {\n  b: number;\n};\n", 5, {"T"}},
    {"enum E {\n  A,\n}\n", 2, {"E"}},
    // Exports with a declaration.
    {"export function g() {\n  return 1;\n}\nconst x = 2;\n", 1, {"g"}},
    {"export function g() {\n  return 1;\n}\nconst x = 2;\n", 2, {"g"}},
    {"export function g() {\n  return 1;\n}\nconst x = 2;\n", 4, {"x"}},
    {"export const x = () => {\n  return 1;\n};\n", 2, {"x"}},
    {"export class K {\n  m() {}\n}\n", 2, {"K"}},
    // Specifier lists: the names on the line, none on the braces.
    {"const b = 1, c = 2;\nexport {\n  b,\n  c,\n};\n", 3, {"b"}},
    {"const b = 1, c = 2;\nexport {\n  b,\n  c,\n};\n", 4, {"c"}},
    {"const b = 1, c = 2;\nexport {\n  b,\n  c,\n};\n", 5, {}},
    {"const b = 1, c = 2;\nexport {\n  b,\n  c,\n};\n", 2, {}},
    {"const b = 1, c = 2;\nexport { b, c as d };\n", 2, {"b", "d"}},
    {"export { x as \"quoted name\" } from \"./m\";\n", 1, {"quoted name"}},
    // Default exports, whatever is inside.
    {"export default {\n  a: 1,\n};\n", 2, {"default"}},
    {"export default function () {\n  const z = 1;\n}\n", 2, {"default"}},
    {"export default class Named {\n  m() {}\n}\n", 2, {"default"}},
    // Nothing: a blank line between declarations, a line past the end, an empty file.
    {"const x = 1;\n\nconst y = 2;\n", 2, {}},
    {"const x = 1;\n\nconst y = 2;\n", 3, {"y"}},
    {"const x = 1;\n", 5, {}},
    {"", 1, {}},
    // A top-level statement that declares nothing.
    {"const x = 1;\nconsole.log(x);\n", 2, {}},
    // A namespace answers for everything in it, its own exports included, and merges with a function.
    {"export namespace N {\n  export const k = 1;\n}\n", 2, {"N"}},
    {"export namespace N {\n  export const k = 1;\n}\n", 1, {"N"}},
    {"namespace A.B {\n  export function f() {}\n}\n", 2, {"A"}},
    {"export function f() {}\nnamespace f {\n  export const x = 1;\n}\n", 3, {"f"}},
    // A destructuring declarator gives every name it binds.
    {"export const {\n  a,\n  b: [c],\n} = obj;\n", 2, {"a", "c"}},
    {"const x = 1, { y } = o;\n", 1, {"x", "y"}},
    // Enum members belong to the enum.
    {"export enum E {\n  A = 1,\n  B,\n}\n", 2, {"E"}},
    // CommonJS exports: the assigned name, the properties on the line, and the module value.
    {"exports.run = function () {\n  return 1;\n};\n", 2, {"run", "default"}},
    {"module.exports.a = module.exports.b = 1;\n", 1, {"a", "b", "default"}},
    {"module.exports = {\n  a,\n  b: () => {\n    return 2;\n  },\n};\n", 2, {"a", "default"}},
    {"module.exports = {\n  a,\n  b: () => {\n    return 2;\n  },\n};\n", 4, {"b", "default"}},
    {"module.exports = {\n  a,\n  b: () => {\n    return 2;\n  },\n};\n", 1, {"default"}},
    {"module.exports = function named() {\n  return 1;\n};\n", 2, {"default"}},
    {"export = {\n  a,\n};\n", 2, {"a", "default"}},
    {"if (prod) {\n  exports.a = 1;\n} else {\n  exports.b = () => {\n    return 2;\n  };\n}\n", 5, {"b", "default"}},
    {"if (prod) {\n  exports.a = 1;\n} else {\n  exports.b = 2;\n}\n", 3, {}},
};

// module.exports assigned from a name: that name's members are the module's.
TEST(SymbolsTest, SymbolsAtLineOfTheObjectModuleExportsIsAssignedFrom) {
  constexpr std::string_view kApi =
      "const api = {\n"
      "  a: () => 1,\n"
      "};\n"
      "api.b = function () {\n"
      "  return 2;\n"
      "};\n"
      "other.c = 3;\n"
      "module.exports = api;\n";
  SemanticIndex index = index_of(kApi);
  index.exports[std::string(kFile)] = extract_exports(index.file(kFile)->tree);
  const std::pair<std::uint32_t, Names> cases[] = {
      {2, {"api", "a", "default"}}, {1, {"api", "default"}}, {5, {"b", "default"}}, {7, {}}, {8, {"default"}}};
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(*symbols_at_line(index, kFile, line, 0), expected) << line;
    EXPECT_EQ(recover_deleted_symbols(kFile, kApi, {line}), expected) << line;
  }
  // The reference `api` of `api.b = ...` only writes a member of it.
  EXPECT_THAT(*symbols_at_line(index, kFile, 4, 1), IsEmpty());
  EXPECT_EQ(*symbols_at_line(index, kFile, 8, 18), Names{"default"});
}

TEST(SymbolsTest, SymbolsAtLine) {
  for (const LineCase& c : kLineCases) {
    const SemanticIndex index = index_of(c.source);
    const auto names = symbols_at_line(index, kFile, c.line, 0);
    ASSERT_TRUE(names.has_value()) << names.error().display();
    EXPECT_EQ(*names, c.expected) << "line " << c.line << " of\n" << c.source;
  }
}

// A carriage return belongs to the line it ends, so CRLF text gives the same answers.
TEST(SymbolsTest, SymbolsAtLineOfCrlfTextAnswersAsForLineFeeds) {
  for (const LineCase& c : kLineCases) {
    const SemanticIndex index = index_of(with_crlf(c.source));
    const auto names = symbols_at_line(index, kFile, c.line, 0);
    ASSERT_TRUE(names.has_value()) << names.error().display();
    EXPECT_EQ(*names, c.expected) << "line " << c.line << " of CRLF\n" << c.source;
  }
}

// The column of a reference counts characters: on a line whose earlier characters take several
// bytes each, the same number taken as bytes would land inside `a`'s string.
TEST(SymbolsTest, SymbolsAtLineCountsColumnsInCharacters) {
  std::string line = "const a = \"";
  for (int i = 0; i < 30; ++i) line += "\u00e9";
  line += "\"; export const b = x;\n";
  const std::string source = "let x = 1;\n" + line;
  const SemanticIndex index = index_of(source);

  const auto refs = find_local_references(index, kFile, "x");
  ASSERT_TRUE(refs.has_value());
  ASSERT_THAT(*refs, ElementsAre(Reference{std::string(kFile), 2, 62}));

  const auto names = symbols_at_line(index, kFile, 2, 62);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, Names{"b"});
  // A column past the end of the line runs on into the next line, and stops at the end of the text.
  const auto last = symbols_at_line(index, kFile, 1, 1000);
  ASSERT_TRUE(last.has_value());
  EXPECT_THAT(*last, IsEmpty());
}

TEST(SymbolsTest, QueriesOnAFileNotInTheIndexFail) {
  const SemanticIndex index = index_of("const x = 1;\n");
  const auto check = [](const AffectedError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::FileNotFound);
    EXPECT_EQ(error.text(), "src/missing.ts");
  };
  check(symbols_at_line(index, "src/missing.ts", 1, 0).error());
  check(find_local_references(index, "src/missing.ts", "x").error());
  check(find_namespace_member_references(index, "src/missing.ts", "ns", "x").error());
  // With exports but no analysis, the failing reference query's error comes through.
  SemanticIndex exported = index_of("const x = 1;\n");
  exported.exports["src/missing.ts"] = {{"x"}};
  check(exported_symbols_using(exported, "src/missing.ts", "x").error());
  EXPECT_FALSE(is_exported(index, "src/missing.ts", "x"));
}

TEST(SymbolsTest, FindLocalReferencesCoversEveryScopeButNotDeclarations) {
  const SemanticIndex index = index_of(
      "function a() {\n"
      "  const x = 1;\n"
      "  return x;\n"
      "}\n"
      "function b(x: number) {\n"
      "  x += 1;\n"
      "  return x;\n"
      "}\n");
  const auto refs = find_local_references(index, kFile, "x");
  ASSERT_TRUE(refs.has_value());
  const std::string f(kFile);
  EXPECT_THAT(*refs, ElementsAre(Reference{f, 3, 10}, Reference{f, 6, 3}, Reference{f, 7, 10}));
  const auto none = find_local_references(index, kFile, "y");
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
}

TEST(SymbolsTest, FindLocalReferencesReportsAUseOncePerSymbol) {
  const std::string f(kFile);
  // One symbol with a value and a type meaning, looked up in every meaning by the specifier.
  const SemanticIndex merged = index_of("class C {}\ninterface C { a: 1 }\nexport { C };\nlet c: C;\n");
  const auto one = find_local_references(merged, kFile, "C");
  ASSERT_TRUE(one.has_value());
  EXPECT_THAT(*one, ElementsAre(Reference{f, 3, 10}, Reference{f, 4, 8}));
  // Two symbols of one name: the specifier uses both, so it is reported for each.
  const SemanticIndex split = index_of("type T = number;\nconst T = 1;\nexport { T };\n");
  const auto two = find_local_references(split, kFile, "T");
  ASSERT_TRUE(two.has_value());
  EXPECT_THAT(*two, ElementsAre(Reference{f, 3, 10}, Reference{f, 3, 10}));
}

TEST(SymbolsTest, FindLocalReferencesCountsColumnsInCharacters) {
  const SemanticIndex index = index_of("let x = 1;\nconst s = \"\u65e5\u672c\u8a9e\"; x++;\n\u00e9; x;\n");
  const auto refs = find_local_references(index, kFile, "x");
  ASSERT_TRUE(refs.has_value());
  const std::string f(kFile);
  EXPECT_THAT(*refs, ElementsAre(Reference{f, 2, 18}, Reference{f, 3, 4}));
}

// A reference picks the one property it lies in; a changed line takes every property on it.
TEST(SymbolsTest, SymbolsAtLineOfAnExportedObjectByColumn) {
  const SemanticIndex index = index_of("module.exports = { a, b: c, d };\n");
  const auto at = [&](std::uint32_t column) { return *symbols_at_line(index, kFile, 1, column); };
  EXPECT_EQ(at(0), (Names{"a", "b", "d", "default"}));
  EXPECT_EQ(at(20), (Names{"a", "default"}));
  EXPECT_EQ(at(26), (Names{"b", "default"}));
  EXPECT_EQ(at(17), (Names{"default"}));
  EXPECT_THAT(at(2), IsEmpty());  // in `module.exports`, which is written, not used
}

// An unbound require call is known by its ordinal among the file's require calls, and a use of
// any member of its value, or of the value itself, is the call.
TEST(SymbolsTest, SyntheticRequireLocalsStandForTheirCall) {
  const SemanticIndex index = index_of(
      "const a = require('./a');\n"
      "function f() {\n"
      "  return g(require('./b'));\n"
      "}\n");
  const std::string f(kFile);
  const auto local = find_local_references(index, kFile, "__require_1");
  ASSERT_TRUE(local.has_value());
  EXPECT_THAT(*local, ElementsAre(Reference{f, 3, 12}));
  const auto member = find_namespace_member_references(index, kFile, "__require_1", "anything");
  ASSERT_TRUE(member.has_value());
  EXPECT_THAT(*member, ElementsAre(Reference{f, 3, 12}));
  EXPECT_EQ(*symbols_at_line(index, kFile, 3, 12), Names{"f"});
  for (const std::string_view name : {"__require_2", "__require_", "__require_1x"}) {
    const auto none = find_local_references(index, kFile, name);
    ASSERT_TRUE(none.has_value());
    EXPECT_THAT(*none, IsEmpty()) << name;
  }
}

TEST(SymbolsTest, FindNamespaceMemberReferencesInExpressionsAndTypes) {
  const SemanticIndex index = index_of(
      "import * as ns from \"./m\";\n"
      "function f(o: ns.Options) { return ns.run(o); }\n"
      "const b = ns[\"run\"];\n"
      "const c = other.run + ns.other + (ns).run;\n"
      "let d: ns.Options | ns.Other = ns.Options;\n");
  const std::string f(kFile);
  const auto options = find_namespace_member_references(index, kFile, "ns", "Options");
  ASSERT_TRUE(options.has_value());
  EXPECT_THAT(*options, ElementsAre(Reference{f, 2, 15}, Reference{f, 5, 8}, Reference{f, 5, 32}));
  const auto run = find_namespace_member_references(index, kFile, "ns", "run");
  ASSERT_TRUE(run.has_value());
  EXPECT_THAT(*run, ElementsAre(Reference{f, 2, 36}));
}

// h is used by the exported run and by the file's own tmp.
constexpr std::string_view kUses =
    "function h() {\n"
    "  return 1;\n"
    "}\n"
    "export function run() {\n"
    "  return h();\n"
    "}\n"
    "function tmp() {\n"
    "  return h();\n"
    "}\n"
    "const twice = run;\n";

TEST(SymbolsTest, ExportedSymbolsUsing) {
  struct Case {
    std::vector<ExportRecord> exports;
    Names expected;
  };
  const Case cases[] = {
      {{{"run"}}, {"run"}},
      // h exported itself, directly or renamed, is not an export that uses h.
      {{{"h"}, {"run"}, {"h2", "h"}}, {"run"}},
      // A renamed export counts under its exported name, and every listing counts.
      {{{"run"}, {"go", "run"}}, {"run", "go"}},
      // Re-exports from another module are not this file's own.
      {{{"run", std::nullopt, "./other"}, {"tmp"}}, {"tmp"}},
  };
  for (const Case& c : cases) {
    SemanticIndex index = index_of(kUses);
    index.exports[std::string(kFile)] = c.exports;
    const auto names = exported_symbols_using(index, kFile, "h");
    ASSERT_TRUE(names.has_value()) << names.error().display();
    EXPECT_EQ(*names, c.expected);
  }

  log::CapturingSink sink;
  SemanticIndex index = index_of(kUses);
  index.exports[std::string(kFile)] = {{"run"}, {"h"}};
  ASSERT_TRUE(exported_symbols_using(index, kFile, "h").has_value());
  EXPECT_THAT(analyzer_debug(sink), ElementsAre("Exported symbol 'run' uses local symbol 'h'"));
}

TEST(SymbolsTest, ExportedSymbolsUsingWithoutExportsOrReferences) {
  log::CapturingSink sink;
  SemanticIndex index = index_of(kUses);
  const auto no_list = exported_symbols_using(index, kFile, "h");
  index.exports[std::string(kFile)] = {};
  const auto empty_list = exported_symbols_using(index, kFile, "h");
  index.exports[std::string(kFile)] = {{"run"}};
  const auto unused = exported_symbols_using(index, kFile, "twice");
  for (const auto* result : {&no_list, &empty_list, &unused}) {
    ASSERT_TRUE(result->has_value());
    EXPECT_THAT(**result, IsEmpty());
  }
  EXPECT_THAT(analyzer_debug(sink),
              ElementsAre("No exports found for src/a.ts - cannot find exported symbols using 'h'",
                          "No exports found for src/a.ts - cannot find exported symbols using 'h'",
                          "No references found for 'twice' in src/a.ts - no exported symbols use it"));
}

TEST(SymbolsTest, IsExported) {
  SemanticIndex index = index_of("const a = 1;\n");
  index.exports[std::string(kFile)] = {{"run"}, {"h2", "h"}, {"*", std::nullopt, "./m"}};
  EXPECT_TRUE(is_exported(index, kFile, "run"));
  EXPECT_TRUE(is_exported(index, kFile, "h2"));
  EXPECT_TRUE(is_exported(index, kFile, "h"));
  EXPECT_FALSE(is_exported(index, kFile, "a"));
  EXPECT_FALSE(is_exported(index, "src/b.ts", "run"));
}

constexpr std::string_view kBase =
    "function first() {\n"
    "  return 1;\n"
    "}\n"
    "\n"
    "const k = 2;\n"
    "\n"
    "\n"
    "\n"
    "function old() {\n"
    "  const a = 1;\n"
    "  return a;\n"
    "}\n";

TEST(SymbolsTest, RecoverDeletedSymbols) {
  struct Case {
    std::vector<std::uint32_t> lines;
    Names expected;
  };
  const Case cases[] = {
      {{10, 11}, {"old"}},
      {{11, 2, 10, 5, 1}, {"old", "first", "k"}},
      {{4, 7, 40}, {}},
      {{}, {}},
  };
  log::CapturingSink sink;
  for (const Case& c : cases) {
    EXPECT_EQ(recover_deleted_symbols("src/a.ts", kBase, c.lines), c.expected);
  }
  EXPECT_THAT(analyzer_debug(sink), IsEmpty());
}

TEST(SymbolsTest, RecoverDeletedSymbolsParsesTheLanguageOfThePathAndSurvivesErrors) {
  // Type annotations are TypeScript only: the same text fails to parse as JavaScript.
  const std::string_view typed = "function view(a: number): number {\n  return a;\n}\n";
  const std::string_view broken = "function old() {\n  return (;\n}\n";
  log::CapturingSink sink;
  EXPECT_EQ(recover_deleted_symbols("src/view.ts", typed, {2}), Names{"view"});
  EXPECT_EQ(recover_deleted_symbols("src/view.es6", typed, {2}), Names{"view"});  // unknown: TypeScript
  EXPECT_THAT(analyzer_debug(sink), IsEmpty());

  const std::uint32_t typed_errors = syntax::parse(typed, syntax::Language::JavaScript).error_count();
  const std::uint32_t broken_errors = syntax::parse(broken, syntax::Language::TypeScript).error_count();
  ASSERT_GT(typed_errors, 0u);
  ASSERT_GT(broken_errors, 0u);
  recover_deleted_symbols("src/view.js", typed, {2});
  EXPECT_EQ(recover_deleted_symbols("src/old.ts", broken, {2}), Names{"old"});
  // No lines: nothing is parsed, so nothing is logged.
  recover_deleted_symbols("src/old.ts", broken, {});
  EXPECT_THAT(analyzer_debug(sink),
              ElementsAre("Parse errors in base revision of src/view.js: " + std::to_string(typed_errors) + " errors",
                          "Parse errors in base revision of src/old.ts: " + std::to_string(broken_errors) +
                              " errors"));
}

std::uint64_t g_clock = 0;
std::uint64_t g_clock_reads = 0;
std::uint64_t stepping_clock() {
  ++g_clock_reads;
  return g_clock += 7;
}

TEST(SymbolsTest, ProfilingCountsExtractionsAndLocalReferenceCalls) {
  SemanticIndex index = index_of(kUses);
  index.exports[std::string(kFile)] = {{"run"}};
  index.profiler = std::make_shared<Profiler>(true, &stepping_clock);
  const Profiler& profiler = *index.profiler;

  ASSERT_TRUE(symbols_at_line(index, kFile, 2, 0).has_value());
  EXPECT_EQ(profiler.value(Counter::SymbolExtractions), 1u);
  EXPECT_EQ(profiler.value(Counter::SymbolExtractionNanos), 7u);
  ASSERT_TRUE(find_local_references(index, kFile, "h").has_value());
  EXPECT_EQ(profiler.value(Counter::LocalRefCalls), 1u);
  EXPECT_EQ(profiler.value(Counter::LocalRefNanos), 7u);
  // One reference query, then one extraction per reference (two uses of h).
  ASSERT_TRUE(exported_symbols_using(index, kFile, "h").has_value());
  EXPECT_EQ(profiler.value(Counter::LocalRefCalls), 2u);
  EXPECT_EQ(profiler.value(Counter::SymbolExtractions), 3u);

  // Failed lookups and member queries count nothing.
  const CounterValues before = profiler.snapshot();
  EXPECT_FALSE(symbols_at_line(index, "src/missing.ts", 1, 0).has_value());
  EXPECT_FALSE(find_local_references(index, "src/missing.ts", "h").has_value());
  ASSERT_TRUE(find_namespace_member_references(index, kFile, "ns", "h").has_value());
  EXPECT_EQ(profiler.snapshot(), before);
}

TEST(SymbolsTest, ProfilingOffReadsNoClockAndCountsNothing) {
  SemanticIndex index = index_of(kUses);
  index.exports[std::string(kFile)] = {{"run"}};
  index.profiler = std::make_shared<Profiler>(false, &stepping_clock);
  const std::uint64_t reads = g_clock_reads;
  ASSERT_TRUE(exported_symbols_using(index, kFile, "h").has_value());
  EXPECT_EQ(g_clock_reads, reads);
  EXPECT_EQ(index.profiler->snapshot(), CounterValues{});
  // No profiler at all is the same as a disabled one.
  index.profiler = nullptr;
  const auto names = exported_symbols_using(index, kFile, "h");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, Names{"run"});
}

}  // namespace
}  // namespace talvek::semantic
