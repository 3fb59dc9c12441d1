/*
 * Runs small sources through syntax::parse and SemanticModel::build and compares the symbols,
 * references and unresolved names with expected results. The binding checks go through dump(),
 * which turns a whole model into text, so that one string comparison catches missing, extra and
 * misplaced bindings alike. The other tests cover the count of conflicting declarations, the query
 * methods, deep nesting and broken input. Symbols are asked for by index, references_of() answers
 * with indexes into references(), and nodes are numbers that only make sense together with the
 * tree the model was built from.
 */
#include "semantic/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "semantic/positions.hpp"

namespace talvek::semantic {
namespace {

using syntax::Language;

// One line per symbol, in symbol order: `name:meanings@position -> positions of its
// references`, then `unresolved: name@position ...`. The meanings (v value, t type,
// n namespace) are left out for plain values. A position is `line:column`, or only the column
// when the source is one line.
std::string dump(std::string_view source, Language language = Language::TypeScript) {
  // The tree has to stay in scope to the end, because the nodes in the model are numbers that the
  // tree turns into offsets and text.
  const syntax::SyntaxTree tree = syntax::parse(source, language);
  const SemanticModel model = SemanticModel::build(tree);
  const LineIndex lines(source);
  // A trailing newline counts as well, so even a single statement that ends in one is printed as
  // `line:column`.
  const bool one_line = source.find('\n') == std::string_view::npos;
  const auto position = [&](std::uint32_t node) {
    const LineColumn at = lines.position_of(tree.node(node).start);
    std::string text = one_line ? std::string() : std::to_string(at.line) + ':';
    text += std::to_string(at.column);
    return text;
  };
  std::string out;
  // Runs over indexes and not over the symbols themselves, because references_of() is asked with a
  // symbol's index.
  for (std::uint32_t s = 0; s < model.symbols().size(); ++s) {
    const Symbol& symbol = model.symbols()[s];
    out += symbol.name;
    // Compares the whole mask, not one bit: a class is both value and type and prints `:vt`, an
    // interface prints `:t`. The letters come in the fixed order v, t, n, so an import with every
    // meaning is `:vtn`.
    if (symbol.meaning != kValue) {
      out += ':';
      if (symbol.meaning & kValue) out += 'v';
      if (symbol.meaning & kType) out += 't';
      if (symbol.meaning & kNamespace) out += 'n';
    }
    out += '@';
    out += position(symbol.declaration);
    out += " ->";
    // Each r is an index into references(), not a node, hence the second lookup. A symbol without
    // references ends its line right after the arrow, as in `f@10 ->`.
    for (const std::uint32_t r : model.references_of(s)) {
      out += ' ';
      out += position(model.references()[r].node);
    }
    out += '\n';
  }
  std::string unresolved;
  for (const NameReference& r : model.references()) {
    // Bound references were printed under their symbols above; only names that found no
    // declaration remain.
    if (r.symbol != kNoSymbol) continue;
    unresolved += ' ';
    unresolved += tree.text_of(r.node);
    unresolved += '@';
    unresolved += position(r.node);
  }
  // The line is left out when each name was bound, so an expected text without it also asserts
  // that nothing stayed unresolved.
  if (!unresolved.empty()) {
    out += "unresolved:";
    out += unresolved;
    out += '\n';
  }
  return out;
}

// One snippet and the exact dump it must give. Columns count from 1: in `x; let x = 1; { y; let y;
// }` the declared x stands in column 8 and its use in column 1, which gives `x@8 -> 1`. The y in
// the block is declared in column 24 and used in column 17, which gives `y@24 -> 17`.
struct Case {
  std::string_view what;
  std::string_view source;
  std::string_view expected;
  // Last and with a default, so that only the JavaScript and TSX entries have to name a language.
  Language language = Language::TypeScript;
};

// Each case is small enough to check by counting columns; the dump lists every symbol.
const Case kCases[] = {
    // Hoisting and block scoping.
    {"var and function declarations hoist to the function",
     "function f() { g(); v; { var v = 1; } function g() { return v; } }",
     "f@10 ->\nv@30 -> 21 61\ng@48 -> 16\n"},
    {"a let used before its declaration still resolves to it",
     "x; let x = 1; { y; let y; }",
     "x@8 -> 1\ny@24 -> 17\n"},
    {"in a module, function declarations in blocks bind in the block",
     "export {}; { function f() {} } f();",
     "f@23 ->\nunresolved: f@32\n"},
    {"under use strict too, and in classes",
     "'use strict'; { function f() {} } f(); (class { m() { { function g() {} } g(); } });",
     "f@26 ->\ng@66 ->\nunresolved: f@35 g@75\n"},
    {"in a script, a function declared in a block belongs to the function around it",
     "function o() { if (1) { function f() {} } f(); } { function g() {} } g();",
     "o@10 ->\nf@34 -> 43\ng@61 -> 70\n"},
    {"shadowing: each function's x has its own references",
     "function a(x) { return x; } function b() { let x = 1; { let x = 2; x; } return x; }",
     "a@10 ->\nx@12 -> 24\nb@38 ->\nx@48 -> 80\nx@61 -> 68\n"},
    {"in a JavaScript script too, from an if at the top level",
     "var x = 1; if (x) { function inBlock() {} } inBlock();",
     "x@5 -> 16\ninBlock@30 -> 45\n", Language::JavaScript},
    {"for heads, catch parameters and switch cases are scopes",
     "let i; for (let i = 0; i < 1; i++) i; try {} catch (i) { i; } switch (i) { case 1: let i; i; }",
     "i@5 -> 71\ni@17 -> 24 31 36\ni@53 -> 58\ni@88 -> 91\n"},
    {"for-in and for-of with var hoist",
     "function f(o) { for (var k in o) k; for (const v of o) v; return k; }",
     "f@10 ->\no@12 -> 31 53\nk@26 -> 34 66\nv@48 -> 56\n"},

    // Parameters, defaults, destructuring.
    {"defaults see earlier parameters and the body shares the parameters' scope",
     "function f(a, b = a, { c = b, d: [e, ...r] } = {}) { var a; return a + c + e + r; }",
     "f@10 ->\na@12 -> 19 68\nb@15 -> 28\nc@24 -> 72\ne@35 -> 76\nr@41 -> 80\n"},
    {"destructuring declarations and shorthand properties",
     "const { a, b: { c = a } } = o; ({ a, c });",
     "a@9 -> 21 35\nc@17 -> 38\nunresolved: o@29\n"},
    {"assignment targets are references",
     "let a, b; a = 1; [a, b] = [b, a]; ({ a } = {});",
     "a@5 -> 11 19 31 38\nb@8 -> 22 28\n"},
    {"a function expression's name gives way to a parameter of the same name",
     "const f = function g(g) { return g; }; const h = function h() { return h; };",
     "f@7 ->\ng@20 ->\ng@22 -> 34\nh@46 ->\nh@59 -> 72\n"},
    {"a class expression's name is visible inside it only",
     "const C = class D { m() { return D; } }; D;",
     "C@7 ->\nD:vt@17 -> 34\nunresolved: D@42\n"},

    // Classes.
    {"class members and private names are not scope symbols",
     "class A { x = 1; #p = 2; m() { return this.#p + x; } static { var s = A; s; } }",
     "A:vt@7 -> 71\ns@67 -> 74\nunresolved: x@49\n"},
    {"heritage clauses: extends is a value, implements a type",
     "interface I {} class B {} class C extends B implements I {}",
     "I:t@11 -> 56\nB:vt@22 -> 43\nC:vt@33 ->\n"},
    {"decorators and parameter properties",
     "function d(t: any) {} @d class K { @d m(@d p: number) { return p; } constructor(private q = 1) { q; } }",
     "d@10 -> 24 37 42\nt@12 ->\nK:vt@32 ->\np@44 -> 64\nq@89 -> 98\n"},

    // Type and value spaces.
    {"a type alias and a const of one name are two symbols",
     "type T = number; const T = 1; let a: T = T;",
     "T:t@6 -> 38\nT@24 -> 42\na@35 ->\n"},
    {"typeof looks up the value, a qualified name's left the namespace",
     "const v = 1; namespace v { export type X = 1; } let a: typeof v; let b: v.X;",
     "v@7 -> 63\nv:n@24 -> 73\nX:t@40 ->\na@53 ->\nb@70 ->\n"},
    {"interfaces merge; a class merges with an interface",
     "interface I { a: 1 } interface I { b: 2 } class I {} let x: I = new I();",
     "I:vt@11 -> 61 69\nx@58 ->\n"},
    {"function overloads and declare forms are one symbol each",
     "function f(): void; function f(x?: number) {} declare const c: number; declare function g(): void; f(c); g();",
     "f@10 -> 100\nx@32 ->\nc@61 -> 102\ng@89 -> 106\n"},
    {"type parameters of functions, classes, interfaces, aliases and methods",
     "function f<T>(t: T): T { return t; } class C<U> { m<V>(u: U, v: V): U { return u; } } interface I<W> { w: W } type A<X> = X[];",
     "f@10 ->\nT:t@12 -> 18 22\nt@15 -> 33\nC:vt@44 ->\nU:t@46 -> 59 69\nV:t@53 -> 65\nu@56 -> 80\nv@62 ->\n"
     "I:t@97 ->\nW:t@99 -> 107\nA:t@116 ->\nX:t@118 -> 123\n"},
    {"mapped type keys and infer in the true branch only",
     "type M<T> = { [K in keyof T]: K }; type E<T> = T extends Array<infer U> ? U : U;",
     "M:t@6 ->\nT:t@8 -> 27\nK:t@16 -> 31\nE:t@41 ->\nT:t@43 -> 48\nU:t@70 -> 75\nunresolved: Array@58 U@79\n"},
    {"function type parameters and type predicates",
     "type F = (x: number, y: typeof x) => x is 1;",
     "F:t@6 ->\nx@11 -> 32 38\ny@22 ->\n"},

    // Namespaces and enums.
    {"exported members of a namespace are visible in, and merge with, its other bodies",
     "namespace N { export const a = 1; const b = 2; export interface I {} } namespace N { a; b; export interface I {} let i: I; }",
     "N:vn@11 ->\na@28 -> 86\nb@41 ->\nI:t@65 -> 121\ni@118 ->\nunresolved: b@89\n"},
    {"an ambient namespace exports everything it declares",
     "declare namespace N { const a: number; } declare namespace N { let b: typeof a; }",
     "N:vn@19 ->\na@29 -> 78\nb@68 ->\n"},
    {"a namespace of types only has no value meaning",
     "namespace N { export interface I {} } const N = 1; let x: N.I = N;",
     "N:n@11 -> 59\nI:t@32 ->\nN@45 -> 65\nx@56 ->\n"},
    {"a namespace holding only a namespace of types has no value meaning either",
     "namespace O { namespace P { type X = 1; } } const O = 1; O;",
     "O:n@11 ->\nP:n@25 ->\nX:t@34 ->\nO@51 -> 58\n"},
    {"namespace a.b.c { } nests bodies of a and a.b whose exports merge with the other bodies",
     "namespace A { export const k = 1; export namespace B { export const x = 1; } } namespace A.B { k; x; export const y = 2; }"
     " namespace A.B.C { y; x; k; B; } namespace A { B; y; }",
     "A:vn@11 ->\nk@28 -> 96 148\nB:vn@52 -> 151 170\nx@69 -> 99 145\ny@115 -> 142\nC:vn@138 ->\nunresolved: y@173\n"},
    {"enums have every meaning; members are not symbols",
     "const A = 0; enum E { A, B = A, C = B + D } let e: E = E.A;",
     "A@7 ->\nE:vtn@19 -> 52 56\ne@49 ->\nunresolved: A@30 B@37 D@41\n"},
    {"declarations in declare global are global and see the module",
     "import { X } from './x'; declare global { interface W { x: X } } let w: W;",
     "X:vtn@10 -> 60\nW:t@53 -> 73\nw@70 ->\n"},

    // Modules.
    {"imports bind in the module with every meaning",
     "import d, { a, b as c } from './m'; import * as ns from './n'; import e = require('e'); import type { T } from './t';"
     " let x: T = d + a + c + ns + e;",
     "d:vtn@8 -> 130\na:vtn@13 -> 134\nc:vtn@21 -> 138\nns:vtn@49 -> 142\ne:vtn@71 -> 147\nT:vtn@103 -> 126\nx@123 ->\n"},
    {"export lists: local names are references unless re-exported from a module",
     "const a = 1; export { a as b }; export { c } from './m'; export default a; export { a };",
     "a@7 -> 23 73 85\n"},
    {"export lists and export default name both the value and the type of a name",
     "type T = 1; const T = 2; export { T }; export default T; namespace X { const T = 3; export { T }; }",
     "T:t@6 -> 35 55\nT@19 -> 35 55\nX:vn@68 ->\nT@78 -> 94\n"},
    {"export = names both too; import-equals of a bare name looks for a namespace",
     "type T = 1; const T = 2; const v = 3; import A = v; namespace N {} import B = N; export = T;",
     "T:t@6 -> 91\nT@19 -> 91\nv@32 ->\nA:vtn@46 ->\nN:n@63 -> 79\nB:vtn@75 ->\nunresolved: v@50\n"},
    {"export = and import-equals of a namespace",
     "namespace N { export const v = 1; } import A = N.v; export = N;",
     "N:vn@11 -> 48 62\nv@28 ->\nA:vtn@44 ->\n"},

    // JSX.
    {"JSX component names are references, intrinsic names and attributes are not",
     "const Foo = { Bar: 1 }; const x = <Foo.Bar a={Foo}><div /></Foo.Bar>; const y = <Foo />;",
     "Foo@7 -> 36 47 61 82\nx@31 ->\ny@77 ->\n",
     Language::Tsx},

    // Labels and globals.
    {"labels are not references; globals stay unresolved",
     "a: for (;;) { break a; } const a = console;",
     "a@32 ->\nunresolved: console@36\n"},
};

TEST(ModelTest, BindsNamesAsTypeScriptDoes) {
  for (const Case& c : kCases) {
    // EXPECT lets the loop go on after a mismatch, so one run shows all failing cases. The source
    // is printed with the message because the columns have to be counted in it.
    EXPECT_EQ(dump(c.source, c.language), c.expected) << c.what << "\n  source: " << c.source;
  }
}

TEST(ModelTest, JavaScriptFilesBindTheSameWay) {
  // Several lines, so positions are `line:column`. On the third line the x in the body, 3:21,
  // belongs to the parameter, while the argument x at 3:33 belongs to the `var x` of the first
  // line. In `<A.B c={x} />` only A at 4:13 and x at 4:20 are references; B and the attribute c
  // are not.
  EXPECT_EQ(dump("var x = 1; function f(a, b = a) { if (a) { function g() { return x; } g(); } return x; }\n"
                 "class A { #p = 1; m() { return this.#p; } }\n"
                 "(function iife(x) { x; iife; })(x);\n"
                 "const el = <A.B c={x} />;\n",
                 Language::JavaScript),
            "x@1:5 -> 1:66 1:85 3:33 4:20\nf@1:21 ->\na@1:23 -> 1:30 1:39\nb@1:26 ->\ng@1:53 -> 1:71\n"
            "A:vt@2:7 -> 4:13\niife@3:11 -> 3:24\nx@3:16 -> 3:21\nel@4:7 ->\n");
}

TEST(ModelTest, CountsConflictingDeclarations) {
  // The count is exact, so the rows with 0 matter as much as the others: they list the repeats
  // that must be accepted.
  struct ErrorCase {
    std::string_view source;
    std::uint32_t errors;
  };
  // Value and type names do not collide: `type T` beside `const T` gives 0, while two `type T`
  // give 1. A parameter shares its scope with the function body, so `let a` in the body of `f(a)`
  // gives 1, whereas `var a` in the same place may repeat the parameter and gives 0.
  const ErrorCase cases[] = {
      {"let a; let a;", 1},
      {"const a = 1; var a;", 1},
      {"var a; let a;", 1},
      {"class C {} class C {}", 1},
      {"class C {} function C() {}", 0},  // merges (an ambient class with a function)
      {"let a; function a() {}", 1},
      {"type T = 1; type T = 2;", 1},
      {"var a; var a; function f(a) { var a; }", 0},
      {"function f(a) { let a; }", 1},
      {"interface I {} interface I {} namespace I {} enum E {} enum E {}", 0},
      {"type T = 1; const T = 1; interface U {} const U = 1;", 0},
      {"{ let a; } { let a; } let a;", 0},
      {"import { a } from './m'; let a;", 1},
      // A namespace of const enums only is still a value namespace, as TypeScript binds it.
      {"namespace N { export const enum E { A } } const N = 1;", 1},
  };
  for (const ErrorCase& c : cases) {
    const syntax::SyntaxTree tree = syntax::parse(c.source, Language::TypeScript);
    // The message carries the source because the rows share this line and a failure could not be
    // told apart by its line number.
    EXPECT_EQ(SemanticModel::build(tree).error_count(), c.errors) << c.source;
  }
}

TEST(ModelTest, ARedeclarationKeepsReferencesOnTheFirstDeclaration) {
  // The conflicting second `a` gets a symbol of its own, at column 16 and without references; it
  // is neither merged nor dropped. The use in column 23 goes to the first one, so a conflict does
  // not stop the binding of later names.
  EXPECT_EQ(dump("let a = 1; let a = 2; a;"), "a@5 -> 23\na@16 ->\n");
}

TEST(ModelTest, QueriesByNameAndDeclarations) {
  // The numbers checked below are offsets from 0, one less than the columns dump() prints for a
  // single line: the first `I` is at offset 10 here and would be `I:t@11` in a dump.
  const std::string_view source = "interface I {} let x: I; function f() { let I = 1; return I; } interface I { a: 1 }";
  const syntax::SyntaxTree tree = syntax::parse(source, Language::TypeScript);
  const SemanticModel model = SemanticModel::build(tree);
  const std::vector<std::uint32_t> named = model.symbols_named("I");
  // ASSERT and not EXPECT, because named[0] and named[1] are read below and a shorter list would
  // be indexed past its end.
  ASSERT_EQ(named.size(), 2u);
  const auto start = [&](std::uint32_t node) { return tree.node(node).start; };
  // The interface: two declarations, one reference; the local `I` is its own symbol.
  const auto declarations = model.declarations_of(named[0]);
  ASSERT_EQ(declarations.size(), 2u);
  // Both `interface I` blocks belong to one symbol, listed in source order, although the function
  // f stands between them.
  EXPECT_EQ(start(declarations[0]), 10u);
  EXPECT_EQ(start(declarations[1]), 73u);
  ASSERT_EQ(model.references_of(named[0]).size(), 1u);
  // Offset 22 is the `I` in `let x: I`. The `I` in `return I` is missing here because it is bound
  // to the local `let I` in f.
  EXPECT_EQ(start(model.references()[model.references_of(named[0])[0]].node), 22u);
  // Scopes are numbers as well. The local `I` lies in the scope numbered directly after the one
  // that holds f, so it is kept apart from the interface by scope and not just by meaning.
  EXPECT_EQ(model.symbols()[named[1]].scope, model.symbols()[model.symbols_named("f")[0]].scope + 1);
  ASSERT_EQ(model.references_of(named[1]).size(), 1u);
  EXPECT_TRUE(model.symbols_named("nothing").empty());
  // An unknown name and kNoSymbol both give an empty list, so the symbol of an unresolved
  // reference can be passed on without a check.
  EXPECT_TRUE(model.references_of(kNoSymbol).empty());
  // Only a lower bound; the number of bytes itself is not pinned.
  EXPECT_GT(model.retained_bytes(), 0u);
}

// Files nest deeply; neither pass recurses.
TEST(ModelTest, DeepNestingDoesNotExhaustTheStack) {
  // The only declaration of x is at the top and its only use at the innermost level, so the lookup
  // has to pass through each function in between.
  std::string source = "let x = 1; ";
  // A walk that called itself once per level would need at least this many stack frames at the
  // same time.
  constexpr int kDepth = 20000;
  for (int i = 0; i < kDepth; ++i) source += "(() => { ";
  source += "x;";
  // Each piece closes one `(() => { ` from the loop above, so both loops must run equally often
  // for the source to be well formed.
  for (int i = 0; i < kDepth; ++i) source += " })();";
  const syntax::SyntaxTree tree = syntax::parse(source, Language::TypeScript);
  const SemanticModel model = SemanticModel::build(tree);
  const std::vector<std::uint32_t> x = model.symbols_named("x");
  ASSERT_EQ(x.size(), 1u);
  // A single reference proves that the innermost x was really bound to the top-level `let`, and
  // not merely that building came to an end.
  EXPECT_EQ(model.references_of(x[0]).size(), 1u);
}

TEST(ModelTest, EmptyAndBrokenSourcesBuild) {
  // None of these has to parse cleanly: they are empty, cut off or malformed, and building must
  // still return a usable model.
  for (const std::string_view source : {"", "function (", "let = ;", "class { x = }", "<div", "namespace { export"}) {
    // Parsed as TSX so that `<div` is read as the start of a JSX element.
    const syntax::SyntaxTree tree = syntax::parse(source, Language::Tsx);
    const SemanticModel model = SemanticModel::build(tree);
    // Holds for the empty source too: a model has at least one scope, whatever the input.
    EXPECT_FALSE(model.scopes().empty()) << source;
  }
}

}  // namespace
}  // namespace talvek::semantic
