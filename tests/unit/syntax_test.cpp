// The syntax layer: tree-sitter's tree converted into our pre-order TS-ESTree-shaped array.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "semantic/syntax/dump.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::syntax {
namespace {

// The array must be a well-formed pre-order tree: parents before children, subtrees nested,
// siblings in source order, children inside their parent's span (except a binding's type
// annotation, which follows its Identifier's name).
::testing::AssertionResult well_formed(const SyntaxTree& tree) {
  // The size is tested first, so that node(0) is not read from an empty array. subtree_end is one
  // past a node's last descendant, so the root's must equal the size: `let x = 'a';` gives five
  // nodes, and its Program has subtree_end 5.
  if (tree.size() == 0 || tree.node(0).kind != Kind::Program || tree.parent(0) != kNoNode ||
      tree.node(0).subtree_end != tree.size()) {
    return ::testing::AssertionFailure() << "bad root";
  }
  // Without its parent links the tree finds the same parents and ancestors by walking down.
  SyntaxTree released = tree;
  // The links are dropped on a copy, because the loop below needs those of `tree` itself as the
  // answers to compare with. The index starts at 0 here, so the root's missing parent must be
  // found again too.
  released.release_parents();
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    // Both questions are asked of each node: parent() looks one step up, while ancestors() must
    // agree on the whole chain. A walk down that stops a level too early or too late shows up in
    // one or the other.
    if (released.parent(i) != tree.parent(i) || released.ancestors(i) != tree.ancestors(i)) {
      return ::testing::AssertionFailure() << "node " << i << ": another parent once the links are released";
    }
  }
  // The root was checked above and has no parent to compare with, so the node-by-node rules start
  // at index 1.
  for (std::uint32_t i = 1; i < tree.size(); ++i) {
    const Node& n = tree.node(i);
    // In pre-order a parent is written before anything below it, so its index is the smaller one.
    // This stands before the parent is fetched, and the checks below rely on it when they read
    // `p`.
    if (tree.parent(i) >= i) return ::testing::AssertionFailure() << "node " << i << ": parent after child";
    const Node& p = tree.node(tree.parent(i));
    // A leaf at index i has subtree_end i + 1, so a value of i or less would mean a node that does
    // not even hold itself. An end beyond the parent's would make a scan from i + 1 to the
    // parent's subtree_end, as declarations() does below, miss nodes or take in strangers.
    if (n.subtree_end <= i || n.subtree_end > p.subtree_end || i >= p.subtree_end) {
      return ::testing::AssertionFailure() << "node " << i << ": subtree not nested in its parent's";
    }
    // Ends are exclusive, so an end equal to the text's size is right for a node that reaches the
    // end of the source. An empty span, with start equal to end, passes as well; a reversed one
    // does not.
    if (n.start > n.end || n.end > tree.text().size()) {
      return ::testing::AssertionFailure() << "node " << i << ": bad span";
    }
    // In `let x: T = 1;` the Identifier covers 4..5 and its annotation child 5..8, outside the
    // parent's span. The exemption goes by field and not by the parent's kind, so it also lets
    // through a type held in the same field of another node, such as the one in an `as`
    // expression.
    const bool annotation = n.field == Field::TypeAnnotation;
    if (!annotation && (n.start < p.start || n.end > p.end)) {
      // Unlike the other failures this one prints both kinds and spans, since the node's index
      // alone does not tell whether the child or the parent has the wrong range.
      return ::testing::AssertionFailure() << "node " << i << " " << kind_name(n.kind) << " "
                                           << n.start << ".." << n.end << " outside parent "
                                           << kind_name(p.kind) << " " << p.start << ".." << p.end;
    }
    // Comparing a node with its next sibling is enough to order a whole list, because the loop
    // comes to each of them in turn. Starts alone are compared: two siblings that begin at the
    // same offset are accepted, and overlap is not looked at. The last child has no next sibling
    // and gives kNoNode.
    const std::uint32_t next = tree.next_sibling(i);
    if (next != kNoNode && tree.node(next).start < n.start) {
      return ::testing::AssertionFailure() << "node " << i << ": siblings out of order";
    }
    // The rule holds in both directions. These three kinds must have a role, even where the word
    // is no variable, such as `this` as a parameter (a name) or `outer` in `continue outer` (a
    // label). Other kinds must have none, so a reader may take a role other than None as proof
    // that the node is an identifier.
    const bool identifier =
        n.kind == Kind::Identifier || n.kind == Kind::JSXIdentifier || n.kind == Kind::PrivateIdentifier;
    if (identifier != (n.role != Role::None)) {
      return ::testing::AssertionFailure() << "node " << i << ": role on a non-identifier or none on one";
    }
  }
  return ::testing::AssertionSuccess();
}

// The first statement of a one-statement source, compactly.
std::string first_statement(const SyntaxTree& tree) {
  // Statements are children of the Program, so the first child is the first statement. An empty
  // source has no child, and kNoNode must not reach dump_compact as an index; the empty string
  // returned then matches no expected shape.
  const std::uint32_t statement = tree.first_child(SyntaxTree::root());
  return statement == kNoNode ? std::string() : dump_compact(tree, statement);
}

// `expected` is the whole compact dump of the first statement, written `Field:Kind[flags]
// text(children)`. The statement itself is printed without its field, since the dump starts there.
// A part that the source leaves out has no entry: `export default function () {}` has no Id, and
// the hole in `[first, , third = 3]` leaves no element between the two names.
struct ShapeCase {
  Language language;
  std::string_view source;
  std::string_view expected;
};

// Identifiers print as `Kind name@role`: b binding, r reference, n name, l label.
TEST(SyntaxTreeTest, ConvertsEachConstructFamily) {
  // The rows fix the roles that the same spelling gets in different places. In `export { a as z, e
  // }` the local names are references (a@r, e@r), but in `export { k, m as n } from "k"` they are
  // plain names (k@n, m@n), since they belong to the other module. `{ a }` binds in a `let` and
  // refers in an assignment. In JSX `<div>` is a name and `<Baz />` a reference, and of `Foo.Bar`
  // only Foo is a reference.
  const ShapeCase cases[] = {
    // imports and exports
    {Language::TypeScript, R"~(import a, { b as c, type d, e } from "m";)~",
     R"~(ImportDeclaration(Specifiers:ImportDefaultSpecifier(Local:Identifier a@b), Specifiers:ImportSpecifier(Imported:Identifier b@n, Local:Identifier c@b), Specifiers:ImportSpecifier[type](Local:Identifier d@b), Specifiers:ImportSpecifier(Local:Identifier e@b), Source:StringLiteral "m"))~"},
    {Language::TypeScript, R"~(import { "a-b" as ab, default as d } from "m";)~",
     R"~(ImportDeclaration(Specifiers:ImportSpecifier(Imported:StringLiteral "a-b", Local:Identifier ab@b), Specifiers:ImportSpecifier(Imported:Identifier default@n, Local:Identifier d@b), Source:StringLiteral "m"))~"},
    {Language::TypeScript, R"~(import * as ns from "n";)~",
     R"~(ImportDeclaration(Specifiers:ImportNamespaceSpecifier(Local:Identifier ns@b), Source:StringLiteral "n"))~"},
    {Language::TypeScript, R"~(import type T from "t";)~",
     R"~(ImportDeclaration[type](Specifiers:ImportDefaultSpecifier(Local:Identifier T@b), Source:StringLiteral "t"))~"},
    {Language::TypeScript, R"~(import "side-effect";)~",
     R"~(ImportDeclaration(Source:StringLiteral "side-effect"))~"},
    {Language::TypeScript, R"~(import x = require("y");)~",
     R"~(TSImportEqualsDeclaration(Id:Identifier x@b, ModuleReference:TSExternalModuleReference(Expression:StringLiteral "y")))~"},
    {Language::TypeScript, R"~(import A = B.C;)~",
     R"~(TSImportEqualsDeclaration(Id:Identifier A@b, ModuleReference:TSQualifiedName(Left:Identifier B@r, Right:Identifier C@n)))~"},
    {Language::TypeScript, R"~(import j from "./data.json" with { type: "json" };)~",
     R"~(ImportDeclaration(Specifiers:ImportDefaultSpecifier(Local:Identifier j@b), Source:StringLiteral "./data.json", Attributes:ImportAttribute(Key:Identifier type@n, Value:StringLiteral "json")))~"},
    {Language::TypeScript, R"~(export * as q from "r";)~",
     R"~(ExportAllDeclaration(Exported:Identifier q@n, Source:StringLiteral "r"))~"},
    {Language::TypeScript, R"~(export * from "s";)~",
     R"~(ExportAllDeclaration(Source:StringLiteral "s"))~"},
    {Language::TypeScript, R"~(export { a as z, e };)~",
     R"~(ExportNamedDeclaration(Specifiers:ExportSpecifier(Local:Identifier a@r, Exported:Identifier z@n), Specifiers:ExportSpecifier(Local:Identifier e@r)))~"},
    {Language::TypeScript, R"~(export { k, m as n } from "k";)~",
     R"~(ExportNamedDeclaration(Specifiers:ExportSpecifier(Local:Identifier k@n), Specifiers:ExportSpecifier(Local:Identifier m@n, Exported:Identifier n@n), Source:StringLiteral "k"))~"},
    {Language::TypeScript, R"~(export type { T };)~",
     R"~(ExportNamedDeclaration[type](Specifiers:ExportSpecifier(Local:Identifier T@r)))~"},
    {Language::TypeScript, R"~(export default a;)~",
     R"~(ExportDefaultDeclaration(Declaration:Identifier a@r))~"},
    {Language::TypeScript, R"~(export default function () {})~",
     R"~(ExportDefaultDeclaration(Declaration:FunctionDeclaration(Body:BlockStatement)))~"},
    {Language::TypeScript, R"~(export = a;)~",
     R"~(TSExportAssignment(Expression:Identifier a@r))~"},
    {Language::TypeScript, R"~(export as namespace NS;)~",
     R"~(TSNamespaceExportDeclaration(Id:Identifier NS@n))~"},
    // declarations
    {Language::TypeScript, R"~(export const x = 1, y = x;)~",
     R"~(ExportNamedDeclaration(Declaration:VariableDeclaration[const](Declarations:VariableDeclarator(Id:Identifier x@b, Init:NumericLiteral 1), Declarations:VariableDeclarator(Id:Identifier y@b, Init:Identifier x@r))))~"},
    {Language::TypeScript, R"~(export async function* g() { yield* x; })~",
     R"~(ExportNamedDeclaration(Declaration:FunctionDeclaration[async generator](Id:Identifier g@b, Body:BlockStatement(Body:ExpressionStatement(Expression:YieldExpression[delegate](Argument:Identifier x@r))))))~"},
    {Language::TypeScript, R"~(declare function o(a: number): void;)~",
     R"~(TSDeclareFunction(Id:Identifier o@b, Params:Identifier a@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSKeyword number)), ReturnType:TSTypeAnnotation(TypeAnnotation:TSKeyword void)))~"},
    // destructuring patterns
    {Language::TypeScript, R"~(let { a = 1, b: { c }, ...rest } = obj;)~",
     R"~(VariableDeclaration[let](Declarations:VariableDeclarator(Id:ObjectPattern(Properties:Property[shorthand](Value:AssignmentPattern(Left:Identifier a@b, Right:NumericLiteral 1)), Properties:Property(Key:Identifier b@n, Value:ObjectPattern(Properties:Property[shorthand](Value:Identifier c@b))), Properties:RestElement(Argument:Identifier rest@b)), Init:Identifier obj@r)))~"},
    {Language::TypeScript, R"~(const [first, , third = 3, ...others] = list;)~",
     R"~(VariableDeclaration[const](Declarations:VariableDeclarator(Id:ArrayPattern(Elements:Identifier first@b, Elements:AssignmentPattern(Left:Identifier third@b, Right:NumericLiteral 3), Elements:RestElement(Argument:Identifier others@b)), Init:Identifier list@r)))~"},
    {Language::JavaScript, R"~(function f(a, b = a, { c, d: [e] } = {}, ...r) {})~",
     R"~(FunctionDeclaration(Id:Identifier f@b, Params:Identifier a@b, Params:AssignmentPattern(Left:Identifier b@b, Right:Identifier a@r), Params:AssignmentPattern(Left:ObjectPattern(Properties:Property[shorthand](Value:Identifier c@b), Properties:Property(Key:Identifier d@n, Value:ArrayPattern(Elements:Identifier e@b))), Right:ObjectExpression), Params:RestElement(Argument:Identifier r@b), Body:BlockStatement))~"},
    {Language::TypeScript, R"~(function f(this: W, x?: T, ...r: U[]) {})~",
     R"~(FunctionDeclaration(Id:Identifier f@b, Params:Identifier this@n(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSTypeReference(TypeName:Identifier W@r))), Params:Identifier x@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSTypeReference(TypeName:Identifier T@r))), Params:RestElement(Argument:Identifier r@b, TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSArrayType(ElementType:TSTypeReference(TypeName:Identifier U@r)))), Body:BlockStatement))~"},
    // classes
    {Language::TypeScript, R"~(class C<T> extends B<T> implements I, J.K<T> {})~",
     R"~(ClassDeclaration(Id:Identifier C@b, TypeParameters:TSTypeParameterDeclaration(Params:TSTypeParameter(Name:Identifier T@b)), SuperClass:Identifier B@r, SuperTypeArguments:TSTypeParameterInstantiation(Params:TSTypeReference(TypeName:Identifier T@r)), Implements:TSClassImplements(Expression:Identifier I@r), Implements:TSClassImplements(Expression:TSQualifiedName(Left:Identifier J@r, Right:Identifier K@n), TypeArguments:TSTypeParameterInstantiation(Params:TSTypeReference(TypeName:Identifier T@r))), Body:ClassBody))~"},
    {Language::TypeScript, R"~(class D { #p = 1; static s?: string; accessor acc = 2; m() { return this.#p; } })~",
     R"~(ClassDeclaration(Id:Identifier D@b, Body:ClassBody(Body:PropertyDefinition(Key:PrivateIdentifier #p@n, Value:NumericLiteral 1), Body:PropertyDefinition[static](Key:Identifier s@n, TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSKeyword string)), Body:AccessorProperty(Key:Identifier acc@n, Value:NumericLiteral 2), Body:MethodDefinition(Key:Identifier m@n, Value:FunctionExpression(Body:BlockStatement(Body:ReturnStatement(Argument:PrivateFieldExpression(Object:ThisExpression, Property:PrivateIdentifier #p@n))))))))~"},
    {Language::TypeScript, R"~(class G { get v() { return 1; } set v(x) {} static { init(); } })~",
     R"~(ClassDeclaration(Id:Identifier G@b, Body:ClassBody(Body:MethodDefinition[get](Key:Identifier v@n, Value:FunctionExpression(Body:BlockStatement(Body:ReturnStatement(Argument:NumericLiteral 1)))), Body:MethodDefinition[set](Key:Identifier v@n, Value:FunctionExpression(Params:Identifier x@b, Body:BlockStatement)), Body:StaticBlock(Body:ExpressionStatement(Expression:CallExpression(Callee:Identifier init@r))))))~"},
    {Language::TypeScript, R"~(class P { constructor(private readonly a: number, public b = 2) {} })~",
     R"~(ClassDeclaration(Id:Identifier P@b, Body:ClassBody(Body:MethodDefinition[constructor](Key:Identifier constructor@n, Value:FunctionExpression(Params:TSParameterProperty(Parameter:Identifier a@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSKeyword number))), Params:TSParameterProperty(Parameter:AssignmentPattern(Left:Identifier b@b, Right:NumericLiteral 2)), Body:BlockStatement)))))~"},
    {Language::TypeScript, R"~(class Q { @dec() m() {} })~",
     R"~(ClassDeclaration(Id:Identifier Q@b, Body:ClassBody(Body:MethodDefinition(Decorators:Decorator(Expression:CallExpression(Callee:Identifier dec@r)), Key:Identifier m@n, Value:FunctionExpression(Body:BlockStatement)))))~"},
    {Language::TypeScript, R"~(abstract class K { abstract m(): void; abstract p: number; })~",
     R"~(ClassDeclaration(Id:Identifier K@b, Body:ClassBody(Body:TSAbstractMethodDefinition(Key:Identifier m@n, Value:FunctionExpression(ReturnType:TSTypeAnnotation(TypeAnnotation:TSKeyword void))), Body:TSAbstractPropertyDefinition(Key:Identifier p@n, TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSKeyword number)))))~"},
    // object literals
    {Language::TypeScript, R"~(o = { a, b: 1, [k]: 2, m() {}, get g() { return 1; }, ...rest };)~",
     R"~(ExpressionStatement(Expression:AssignmentExpression(Left:Identifier o@r, Right:ObjectExpression(Properties:Property[shorthand](Value:Identifier a@r), Properties:Property(Key:Identifier b@n, Value:NumericLiteral 1), Properties:Property[computed](Key:Identifier k@r, Value:NumericLiteral 2), Properties:Property(Key:Identifier m@n, Value:FunctionExpression(Body:BlockStatement)), Properties:Property[get](Key:Identifier g@n, Value:FunctionExpression(Body:BlockStatement(Body:ReturnStatement(Argument:NumericLiteral 1)))), Properties:SpreadElement(Argument:Identifier rest@r)))))~"},
    // JSX
    {Language::Tsx, R"~(<Foo.Bar a="1" {...p} b={x}>hi {y}</Foo.Bar>;)~",
     R"~(ExpressionStatement(Expression:JSXElement(OpeningElement:JSXOpeningElement(Name:JSXMemberExpression(Object:JSXIdentifier Foo@r, Property:JSXIdentifier Bar@n), Attributes:JSXAttribute(Name:JSXIdentifier a@n, Value:StringLiteral "1"), Attributes:JSXSpreadAttribute(Argument:Identifier p@r), Attributes:JSXAttribute(Name:JSXIdentifier b@n, Value:JSXExpressionContainer(Expression:Identifier x@r))), Children:JSXText hi , Children:JSXExpressionContainer(Expression:Identifier y@r), ClosingElement:JSXClosingElement(Name:JSXMemberExpression(Object:JSXIdentifier Foo@r, Property:JSXIdentifier Bar@n)))))~"},
    {Language::Tsx, R"~(<div><ns:tag /><Baz /></div>;)~",
     R"~(ExpressionStatement(Expression:JSXElement(OpeningElement:JSXOpeningElement(Name:JSXIdentifier div@n), Children:JSXElement(OpeningElement:JSXOpeningElement[selfclosing](Name:JSXNamespacedName(Namespace:JSXIdentifier ns@n, Name:JSXIdentifier tag@n))), Children:JSXElement(OpeningElement:JSXOpeningElement[selfclosing](Name:JSXIdentifier Baz@r)), ClosingElement:JSXClosingElement(Name:JSXIdentifier div@n))))~"},
    {Language::Tsx, R"~(<p>a &amp; b</p>;)~",
     R"~(ExpressionStatement(Expression:JSXElement(OpeningElement:JSXOpeningElement(Name:JSXIdentifier p@n), Children:JSXText a &amp; b, ClosingElement:JSXClosingElement(Name:JSXIdentifier p@n))))~"},
    {Language::Tsx, R"~(<>{}</>;)~",
     R"~(ExpressionStatement(Expression:JSXFragment(OpeningElement:JSXOpeningFragment, Children:JSXExpressionContainer(Expression:JSXEmptyExpression), ClosingElement:JSXClosingFragment)))~"},
    {Language::JavaScript, R"~(<Comp.Sub.Deep />;)~",
     R"~(ExpressionStatement(Expression:JSXElement(OpeningElement:JSXOpeningElement[selfclosing](Name:JSXMemberExpression(Object:JSXMemberExpression(Object:JSXIdentifier Comp@r, Property:JSXIdentifier Sub@n), Property:JSXIdentifier Deep@n)))))~"},
    // types
    {Language::TypeScript, R"~(let v: A.B.C<T>;)~",
     R"~(VariableDeclaration[let](Declarations:VariableDeclarator(Id:Identifier v@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSTypeReference(TypeName:TSQualifiedName(Left:TSQualifiedName(Left:Identifier A@r, Right:Identifier B@n), Right:Identifier C@n), TypeArguments:TSTypeParameterInstantiation(Params:TSTypeReference(TypeName:Identifier T@r))))))))~"},
    {Language::TypeScript, R"~(let v: typeof a.b;)~",
     R"~(VariableDeclaration[let](Declarations:VariableDeclarator(Id:Identifier v@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSTypeQuery(ExprName:TSQualifiedName(Left:Identifier a@r, Right:Identifier b@n)))))))~"},
    {Language::TypeScript, R"~(type M<T> = { readonly [K in keyof T as `get${K}`]?: T[K] };)~",
     R"~(TSTypeAliasDeclaration(Id:Identifier M@b, TypeParameters:TSTypeParameterDeclaration(Params:TSTypeParameter(Name:Identifier T@b)), TypeAnnotation:TSMappedType(Key:Identifier K@b, Constraint:TSTypeOperator(TypeAnnotation:TSTypeReference(TypeName:Identifier T@r)), NameType:TSTemplateLiteralType(Quasis:TemplateElement `get${, Types:TSTypeReference(TypeName:Identifier K@r), Quasis:TemplateElement }`), TypeAnnotation:TSIndexedAccessType(ObjectType:TSTypeReference(TypeName:Identifier T@r), IndexType:TSTypeReference(TypeName:Identifier K@r)))))~"},
    {Language::TypeScript, R"~(type C<T> = T extends Array<infer U extends string> ? U : never;)~",
     R"~(TSTypeAliasDeclaration(Id:Identifier C@b, TypeParameters:TSTypeParameterDeclaration(Params:TSTypeParameter(Name:Identifier T@b)), TypeAnnotation:TSConditionalType(CheckType:TSTypeReference(TypeName:Identifier T@r), ExtendsType:TSTypeReference(TypeName:Identifier Array@r, TypeArguments:TSTypeParameterInstantiation(Params:TSInferType(TypeParameter:TSTypeParameter(Name:Identifier U@b, Constraint:TSKeyword string)))), TrueType:TSTypeReference(TypeName:Identifier U@r), FalseType:TSKeyword never)))~"},
    {Language::TypeScript, R"~(type L = { a: 1; m(x: number): string; new (): L; (): void };)~",
     R"~(TSTypeAliasDeclaration(Id:Identifier L@b, TypeAnnotation:TSTypeLiteral(Members:TSPropertySignature(Key:Identifier a@n, TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSLiteralType(Literal:NumericLiteral 1))), Members:TSMethodSignature(Key:Identifier m@n, Params:Identifier x@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSKeyword number)), ReturnType:TSTypeAnnotation(TypeAnnotation:TSKeyword string)), Members:TSConstructSignatureDeclaration(ReturnType:TSTypeAnnotation(TypeAnnotation:TSTypeReference(TypeName:Identifier L@r))), Members:TSCallSignatureDeclaration(ReturnType:TSTypeAnnotation(TypeAnnotation:TSKeyword void)))))~"},
    {Language::TypeScript, R"~(type F = <T>(a: T) => T;)~",
     R"~(TSTypeAliasDeclaration(Id:Identifier F@b, TypeAnnotation:TSFunctionType(TypeParameters:TSTypeParameterDeclaration(Params:TSTypeParameter(Name:Identifier T@b)), Params:Identifier a@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSTypeReference(TypeName:Identifier T@r))), ReturnType:TSTypeAnnotation(TypeAnnotation:TSTypeReference(TypeName:Identifier T@r)))))~"},
    {Language::TypeScript, R"~(type U = A | B & C;)~",
     R"~(TSTypeAliasDeclaration(Id:Identifier U@b, TypeAnnotation:TSUnionType(Types:TSTypeReference(TypeName:Identifier A@r), Types:TSIntersectionType(Types:TSTypeReference(TypeName:Identifier B@r), Types:TSTypeReference(TypeName:Identifier C@r)))))~"},
    {Language::TypeScript, R"~(type Tup = [a: string, b?: number];)~",
     R"~(TSTypeAliasDeclaration(Id:Identifier Tup@b, TypeAnnotation:TSTupleType(ElementTypes:TSNamedTupleMember(Label:Identifier a@n, ElementType:TSKeyword string), ElementTypes:TSNamedTupleMember(Label:Identifier b@n, ElementType:TSKeyword number))))~"},
    {Language::TypeScript, R"~(interface I<T> extends A, B.C<T> { p: T; m(): void; })~",
     R"~(TSInterfaceDeclaration(Id:Identifier I@b, TypeParameters:TSTypeParameterDeclaration(Params:TSTypeParameter(Name:Identifier T@b)), Extends:TSInterfaceHeritage(Expression:Identifier A@r), Extends:TSInterfaceHeritage(Expression:TSQualifiedName(Left:Identifier B@r, Right:Identifier C@n), TypeArguments:TSTypeParameterInstantiation(Params:TSTypeReference(TypeName:Identifier T@r))), Body:TSInterfaceBody(Body:TSPropertySignature(Key:Identifier p@n, TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSTypeReference(TypeName:Identifier T@r))), Body:TSMethodSignature(Key:Identifier m@n, ReturnType:TSTypeAnnotation(TypeAnnotation:TSKeyword void)))))~"},
    // enums and namespaces
    {Language::TypeScript, R"~(enum E { A, B = 2, "c" })~",
     R"~(TSEnumDeclaration(Id:Identifier E@b, Body:TSEnumBody(Members:TSEnumMember(Id:Identifier A@n), Members:TSEnumMember(Id:Identifier B@n, Init:NumericLiteral 2), Members:TSEnumMember(Id:StringLiteral "c"))))~"},
    {Language::TypeScript, R"~(namespace a.b.c { export const x = 1; })~",
     R"~(TSModuleDeclaration(Id:TSQualifiedName(Left:TSQualifiedName(Left:Identifier a@b, Right:Identifier b@b), Right:Identifier c@b), Body:TSModuleBlock(Body:ExportNamedDeclaration(Declaration:VariableDeclaration[const](Declarations:VariableDeclarator(Id:Identifier x@b, Init:NumericLiteral 1))))))~"},
    {Language::TypeScript, R"~(declare global { interface Window {} })~",
     R"~(TSModuleDeclaration[global](Id:Identifier global@n, Body:TSModuleBlock(Body:TSInterfaceDeclaration(Id:Identifier Window@b, Body:TSInterfaceBody))))~"},
    {Language::TypeScript, R"~(declare module "m" { export function f(): void; })~",
     R"~(TSModuleDeclaration[module](Id:StringLiteral "m", Body:TSModuleBlock(Body:ExportNamedDeclaration(Declaration:TSDeclareFunction(Id:Identifier f@b, ReturnType:TSTypeAnnotation(TypeAnnotation:TSKeyword void))))))~"},
    // type assertions and expressions
    {Language::TypeScript, R"~(const v = w as const satisfies T;)~",
     R"~(VariableDeclaration[const](Declarations:VariableDeclarator(Id:Identifier v@b, Init:TSSatisfiesExpression(Expression:TSAsExpression(Expression:Identifier w@r, TypeAnnotation:TSTypeReference(TypeName:Identifier const@n)), TypeAnnotation:TSTypeReference(TypeName:Identifier T@r)))))~"},
    {Language::TypeScript, R"~(const n = x! + <T>y;)~",
     R"~(VariableDeclaration[const](Declarations:VariableDeclarator(Id:Identifier n@b, Init:BinaryExpression(Left:TSNonNullExpression(Expression:Identifier x@r), Right:TSTypeAssertion(TypeAnnotation:TSTypeReference(TypeName:Identifier T@r), Expression:Identifier y@r)))))~"},
    {Language::TypeScript, R"~(f<T>;)~",
     R"~(ExpressionStatement(Expression:TSInstantiationExpression(Expression:Identifier f@r, TypeArguments:TSTypeParameterInstantiation(Params:TSTypeReference(TypeName:Identifier T@r)))))~"},
    {Language::TypeScript, R"~(function isS(x: unknown): x is string { return true; })~",
     R"~(FunctionDeclaration(Id:Identifier isS@b, Params:Identifier x@b(TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSKeyword unknown)), ReturnType:TSTypeAnnotation(TypeAnnotation:TSTypePredicate(ParameterName:Identifier x@r, TypeAnnotation:TSTypeAnnotation(TypeAnnotation:TSKeyword string))), Body:BlockStatement(Body:ReturnStatement(Argument:BooleanLiteral true))))~"},
    // statements, loops and labels
    {Language::TypeScript, R"~(outer: for (const [k, v] of o) { continue outer; })~",
     R"~(LabeledStatement(Label:Identifier outer@l, Body:ForOfStatement(Left:VariableDeclaration[const](Declarations:VariableDeclarator(Id:ArrayPattern(Elements:Identifier k@b, Elements:Identifier v@b))), Right:Identifier o@r, Body:BlockStatement(Body:ContinueStatement(Label:Identifier outer@l)))))~"},
    {Language::TypeScript, R"~(for (x in y) ;)~",
     R"~(ForInStatement(Left:Identifier x@r, Right:Identifier y@r, Body:EmptyStatement))~"},
    {Language::TypeScript, R"~(for await (let z of s) ;)~",
     R"~(ForOfStatement[await](Left:VariableDeclaration[let](Declarations:VariableDeclarator(Id:Identifier z@b)), Right:Identifier s@r, Body:EmptyStatement))~"},
    {Language::TypeScript, R"~(for (let i = 0; i < n; i++) {})~",
     R"~(ForStatement(Init:VariableDeclaration[let](Declarations:VariableDeclarator(Id:Identifier i@b, Init:NumericLiteral 0)), Test:BinaryExpression(Left:Identifier i@r, Right:Identifier n@r), Update:UpdateExpression(Argument:Identifier i@r), Body:BlockStatement))~"},
    {Language::TypeScript, R"~(({ a, b: [c] } = obj);)~",
     R"~(ExpressionStatement(Expression:ParenthesizedExpression(Expression:AssignmentExpression(Left:ObjectPattern(Properties:Property[shorthand](Value:Identifier a@r), Properties:Property(Key:Identifier b@n, Value:ArrayPattern(Elements:Identifier c@r))), Right:Identifier obj@r))))~"},
    {Language::TypeScript, R"~(x += 1;)~",
     R"~(ExpressionStatement(Expression:AssignmentExpression(Left:Identifier x@r, Right:NumericLiteral 1)))~"},
    // member access, calls, templates and literals
    {Language::TypeScript, R"~(a?.b?.(c)?.[d];)~",
     R"~(ExpressionStatement(Expression:ComputedMemberExpression[optional](Object:CallExpression[optional](Callee:StaticMemberExpression[optional](Object:Identifier a@r, Property:Identifier b@n), Arguments:Identifier c@r), Property:Identifier d@r)))~"},
    {Language::TypeScript, R"~(tag`x${y}z`;)~",
     R"~(ExpressionStatement(Expression:TaggedTemplateExpression(Tag:Identifier tag@r, Quasi:TemplateLiteral(Quasis:TemplateElement `x${, Expressions:Identifier y@r, Quasis:TemplateElement }z`))))~"},
    {Language::TypeScript, R"~(import("m");)~",
     R"~(ExpressionStatement(Expression:ImportExpression(Source:StringLiteral "m")))~"},
    {Language::TypeScript, R"~(import.meta.url;)~",
     R"~(ExpressionStatement(Expression:StaticMemberExpression(Object:MetaProperty import.meta, Property:Identifier url@n)))~"},
    {Language::TypeScript, R"~(a && b || c ?? d;)~",
     R"~(ExpressionStatement(Expression:LogicalExpression(Left:LogicalExpression(Left:LogicalExpression(Left:Identifier a@r, Right:Identifier b@r), Right:Identifier c@r), Right:Identifier d@r)))~"},
    {Language::TypeScript, R"~(try { a(); } catch ({ message }) {} finally {})~",
     R"~(TryStatement(Block:BlockStatement(Body:ExpressionStatement(Expression:CallExpression(Callee:Identifier a@r))), Handler:CatchClause(Param:ObjectPattern(Properties:Property[shorthand](Value:Identifier message@b)), Body:BlockStatement), Finalizer:BlockStatement))~"},
    {Language::TypeScript, R"~(switch (x) { case 1: break; default: })~",
     R"~(SwitchStatement(Discriminant:Identifier x@r, Cases:SwitchCase(Test:NumericLiteral 1, Consequent:BreakStatement), Cases:SwitchCase))~"},
    {Language::TypeScript, R"~(let s = `a${b}c`, r = /re/g, n = 10n, t = true, u = null;)~",
     R"~(VariableDeclaration[let](Declarations:VariableDeclarator(Id:Identifier s@b, Init:TemplateLiteral(Quasis:TemplateElement `a${, Expressions:Identifier b@r, Quasis:TemplateElement }c`)), Declarations:VariableDeclarator(Id:Identifier r@b, Init:RegExpLiteral /re/g), Declarations:VariableDeclarator(Id:Identifier n@b, Init:BigIntLiteral 10n), Declarations:VariableDeclarator(Id:Identifier t@b, Init:BooleanLiteral true), Declarations:VariableDeclarator(Id:Identifier u@b, Init:NullLiteral null)))~"},
    {Language::TypeScript, R"~(if (a) b; else if (c) d;)~",
     R"~(IfStatement(Test:Identifier a@r, Consequent:ExpressionStatement(Expression:Identifier b@r), Alternate:IfStatement(Test:Identifier c@r, Consequent:ExpressionStatement(Expression:Identifier d@r))))~"},
  };
  // The checks are all EXPECTs, so a case that fails still reports its error count, its nesting
  // and its shape, and the cases after it still run.
  for (const ShapeCase& c : cases) {
    // The assertions below are shared by the whole table, so the source is attached to their
    // failure messages to tell which row broke.
    SCOPED_TRACE(c.source);
    const SyntaxTree tree = parse(c.source, c.language);
    // A shape is worth comparing only if the parser read the source without recovering from an
    // error, so a new row must be valid in the language it names.
    EXPECT_EQ(tree.error_count(), 0u);
    EXPECT_TRUE(well_formed(tree));
    // first_statement() ignores whatever follows the first statement, so a row with two statements
    // would leave the second unchecked here.
    EXPECT_EQ(first_statement(tree), c.expected);
  }
}

// One source and the text that a node of the given kind must cover. The text is compared and not
// the offsets, which keeps the rows readable.
struct SpanCase {
  std::string_view source;
  Kind kind;                // the first node of this kind in pre-order...
  std::string_view text;    // ...spans exactly this text
};

// What belongs to a span is decided by small differences. The closing `;` of a declaration is
// inside it, but in `let a = 1 // note` the declaration ends after the 1, at offset 9. The
// `export` word is outside the declaration it exports, while `declare` and decorators are inside
// theirs.
TEST(SyntaxTreeTest, SpansFollowTsEstreeRanges) {
  // The same source appears in several rows when its nodes divide the text between them. In `let
  // x: T = 1;` the Identifier is `x` and the annotation `: T`, colon included; in `f(a: T = d)`
  // the AssignmentPattern takes in both the annotation and the default. A method's
  // FunctionExpression starts at its type parameters or its parenthesis, after the name.
  const SpanCase cases[] = {
      {"export function f() {}", Kind::ExportNamedDeclaration, "export function f() {}"},
      {"export async function f() {}", Kind::FunctionDeclaration, "async function f() {}"},
      {"export const a = 1;", Kind::VariableDeclaration, "const a = 1;"},
      {"let a = 1\nlet b", Kind::VariableDeclaration, "let a = 1"},
      {"let a = 1 // note\nlet b", Kind::VariableDeclaration, "let a = 1"},
      {"class A { x = 1; m(): void; }", Kind::PropertyDefinition, "x = 1;"},
      {"interface I { a: T, b(): void }", Kind::TSPropertySignature, "a: T,"},
      {"declare const a: number;", Kind::VariableDeclaration, "declare const a: number;"},
      {"declare function f(): void;", Kind::TSDeclareFunction, "declare function f(): void;"},
      {"@dec class A {}", Kind::ClassDeclaration, "@dec class A {}"},
      {"class A { @a @b() m() {} }", Kind::MethodDefinition, "@a @b() m() {}"},
      {"class A { @a @b() m() {} }", Kind::Decorator, "@a"},
      {"class A { m<T>(x) {} }", Kind::FunctionExpression, "<T>(x) {}"},
      {"let x: T = 1;", Kind::Identifier, "x"},
      {"let x: T = 1;", Kind::TSTypeAnnotation, ": T"},
      {"a.b(c)?.d;", Kind::CallExpression, "a.b(c)"},
      {"function f(a: T = d) {}", Kind::AssignmentPattern, "a: T = d"},
      {"import a from 'm';", Kind::StringLiteral, "'m'"},
      {"`a${b}c`", Kind::TemplateElement, "`a${"},
      {"for (const x of y) ;", Kind::VariableDeclaration, "const x"},
      {"namespace N {}", Kind::TSModuleDeclaration, "namespace N {}"},
      {"export default class {}", Kind::ClassDeclaration, "class {}"},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.source);
    const SyntaxTree tree = parse(c.source, Language::TypeScript);
    // kNoNode doubles as the "still searching" mark: the loop condition tests it, so the search
    // ends at the first match.
    std::uint32_t found = kNoNode;
    // Index order is pre-order, so the first match is the outermost or leftmost node of the kind.
    // In `class A { @a @b() m() {} }` there are two Decorators, and the row expects the one that
    // comes first, `@a`.
    for (std::uint32_t i = 0; i < tree.size() && found == kNoNode; ++i) {
      if (tree.node(i).kind == c.kind) found = i;
    }
    // This has to be an ASSERT, since the next line would otherwise use kNoNode as an index. It
    // leaves the test function, so the rows after the failing one are not run.
    ASSERT_NE(found, kNoNode) << dump(tree);
    EXPECT_EQ(tree.text_of(found), c.text) << dump(tree);
  }
}

TEST(SyntaxTreeTest, FlagsOfDeclarationsAndMembers) {
  // The source has one declaration for each of the three keywords, and a method that is static,
  // async and a generator at once. The class also has a static field, which becomes a
  // PropertyDefinition and so does not enter the method's checks below.
  const SyntaxTree tree = parse(
      "var a; let b; const c = 1;\n"
      "class K { static s = 1; static async *m() {} }\n",
      Language::TypeScript);
  std::vector<std::uint8_t> keywords;
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    const Node& n = tree.node(i);
    // The mask keeps the low three bits, so any flag stored above them cannot disturb the
    // comparison with kVar, kLet and kConst at the end of the test.
    if (n.kind == Kind::VariableDeclaration) keywords.push_back(n.flags & 7);
    // A method's flags are split over two nodes: `static` is on the MethodDefinition, while
    // `async` and `*` are on the FunctionExpression under its Value field. Code that wants to know
    // whether a method is async has to go down to the function.
    if (n.kind == Kind::MethodDefinition) {
      EXPECT_TRUE(n.flags & flags::kStatic);
      const Node& function = tree.node(tree.child(i, Field::Value));
      EXPECT_EQ(function.kind, Kind::FunctionExpression);
      EXPECT_TRUE(function.flags & flags::kAsync);
      EXPECT_TRUE(function.flags & flags::kGenerator);
    }
  }
  // The keywords were collected in index order, which is source order for these three statements,
  // so the comparison also checks that the declarations come out in the order they were written.
  EXPECT_EQ(keywords, (std::vector<std::uint8_t>{flags::kVar, flags::kLet, flags::kConst}));
}

// `using` declarations, which the grammars do not know, as the VariableDeclarations they are:
// `<field> <keyword> <bound names>` for each declaration, whose span starts at its keyword.
std::vector<std::string> declarations(const SyntaxTree& tree) {
  // One line is built for each VariableDeclaration of the tree, at whatever depth and whatever its
  // keyword, in source order. UsingDeclarations compares the whole list, so a declaration too many
  // fails just as a missing one does.
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    const Node& n = tree.node(i);
    if (n.kind != Kind::VariableDeclaration) continue;
    // The keyword is kept in a string of its own, because first_word below is a view into it. For
    // an `await using` declaration it holds both words.
    const std::string keyword = flag_names(n.kind, n.flags);
    // The field tells where the declaration stands: `Body` for a statement in a block or at the
    // top level, `Left` for the head of a for-of loop.
    std::string line(field_name(n.field));
    line.append(" ").append(keyword);
    // The scan covers the whole subtree, i + 1 up to the exclusive subtree_end, and not just the
    // direct children, because the names sit one level down in the declarators, or deeper in a
    // pattern. A function in an initializer would add its own bindings to the line, so the sources
    // here have none.
    for (std::uint32_t j = i + 1; j < n.subtree_end; ++j) {
      const Node& id = tree.node(j);
      // The role sorts the declared names from the ones that are used: `using a = x, b = y` gives
      // `Body using a b`, since x and y are references.
      if (id.kind == Kind::Identifier && id.role == Role::Binding) line.append(" ").append(tree.text_of(j));
    }
    // For `await using` this is `await`, the word the span has to start with. For a keyword of one
    // word find() gives npos, and substr then takes it whole.
    const std::string_view first_word = std::string_view(keyword).substr(0, keyword.find(' '));
    // A wrong start adds a remark to the line instead of failing here. No expected line has that
    // remark, so the caller's comparison fails, and the message shows which declaration is off.
    if (!tree.text_of(i).starts_with(first_word)) line.append(" (span starts elsewhere)");
    out.push_back(std::move(line));
  }
  return out;
}

// Two halves: sources in which `using` declares something and must give exact lines, then sources
// in which it is an ordinary word and must give no such declaration. A change to how `using` is
// recognised has to satisfy both, as one that accepts more forms may pass the first half and break
// the second.
TEST(SyntaxTreeTest, UsingDeclarations) {
  // The position of `await` decides what it belongs to. In `for (await using z of list)` it is
  // part of the declaration, giving `Left await using z`; in `for await (using w of list)` it
  // belongs to the loop, and the declaration is just `Left using w`.
  const struct {
    Language language;
    std::string_view source;
    std::vector<std::string> expected;
  } cases[] = {
      {Language::TypeScript,
       "async function g() {\n  using x = f();\n  await using y = h();\n  for (using z of list) {}\n  return x;\n}",
       {"Body using x", "Body await using y", "Left using z"}},
      {Language::TypeScript, "using a = x, b = y;\nawait using r: Res = open();\n",
       {"Body using a b", "Body await using r"}},
      {Language::TypeScript, "for (await using z of list) {}\nfor await (using w of list) {}",
       {"Left await using z", "Left using w"}},
      {Language::JavaScript, "{ using x = f() }\nf()\nusing y = g()\n/* c */ using z = h();",
       {"Body using x", "Body using y", "Body using z"}},
      {Language::Tsx, "export function C() { using r = open(); const s = 1; return <div>{r}</div>; }",
       {"Body using r", "Body const s"}},
      // `of` as the declared name.
      {Language::TypeScript, "using of = x;\nfor (using of of xs) {}", {"Body using of", "Left using of"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const SyntaxTree tree = parse(c.source, c.language);
    // The declarations must not merely be found but also leave no error behind, although the
    // grammars have no rule for them.
    EXPECT_EQ(tree.error_count(), 0u) << dump(tree);
    // The nesting is checked as well, because a `using` declaration does not come from the grammar
    // as one node, and its subtree_end and span have to fit the nodes around it all the same.
    EXPECT_TRUE(well_formed(tree));
    EXPECT_EQ(declarations(tree), c.expected) << dump(tree);
  }
  // `using` as an identifier, and the word in literals and comments, is left alone (the grammars
  // reject some of these forms on their own).
  const std::string_view identifiers[] = {
      "using(x);",
      "using = 1;",
      "using.x;",
      "let using = 1;",
      "using\nx = 1;",
      "for (using of items) {}",
      "for (using in obj) {}",
      "let a = using as any, b = using instanceof B;",
      "class using2 extends using {}",
      "import using from 'm';",
      "const s = 'using x = 1'; // using y = 2\nconst t = `using z = ${using} w`; /* using q = 1 */",
  };
  // Some of these differ from a declaration by very little. `for (using of items)` loops over
  // items with a variable called using, while `for (using of of xs)` above declares `of`; a line
  // break after `using` also keeps it an identifier. The error count is not checked, but the tree
  // must still be well formed.
  for (const std::string_view source : identifiers) {
    SCOPED_TRACE(source);
    const SyntaxTree tree = parse(source, Language::TypeScript);
    EXPECT_TRUE(well_formed(tree));
    // The space after the word is what matters. `let using = 1` gives the line `Body let using`,
    // where the word is the last name and no space follows, so it passes. A declaration wrongly
    // read from `using(x);` or from the text of a comment would put a name after the keyword and
    // be caught.
    for (const std::string& d : declarations(tree)) EXPECT_EQ(d.find("using "), std::string::npos) << d;
  }
}

// The source has a single call with two arguments and no type arguments, so it shows a field with
// one child, a field that is absent, and a field that several children share.
TEST(SyntaxTreeTest, NavigatesChildrenByField) {
  const SyntaxTree tree = parse("const a = b(c, d);", Language::TypeScript);
  std::uint32_t call = kNoNode;
  // The loop runs on to the end and would keep the last match; as the source has one call, that is
  // also the first.
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    if (tree.node(i).kind == Kind::CallExpression) call = i;
  }
  // The lines below use `call` as an index, so the test must stop here if no call was found.
  ASSERT_NE(call, kNoNode);
  EXPECT_EQ(tree.text_of(tree.child(call, Field::Callee)), "b");
  // An absent optional part is reported as kNoNode and not as an empty node, so callers must test
  // for it before they use the index.
  EXPECT_EQ(tree.child(call, Field::TypeArguments), kNoNode);
  std::vector<std::string_view> arguments;
  // child() gives a single index, so a field that repeats has to be read by walking the siblings.
  // The walk also passes the callee `b`, which the field test leaves out, and ends at kNoNode
  // after the last child.
  for (std::uint32_t c = tree.first_child(call); c != kNoNode; c = tree.next_sibling(c)) {
    if (tree.node(c).field == Field::Arguments) arguments.push_back(tree.text_of(c));
  }
  EXPECT_EQ(arguments, (std::vector<std::string_view>{"c", "d"}));
  // The root has nothing beside it, so a sibling walk started there ends at once and does not run
  // past the end of the array.
  EXPECT_EQ(tree.next_sibling(SyntaxTree::root()), kNoNode);
}

// Broken code still gives a tree, with the identifiers of the broken parts as nodes.
TEST(SyntaxTreeTest, ToleratesSyntaxErrors) {
  // An empty `identifier` means that the row has no name to look for; it is still parsed and
  // checked for errors and nesting.
  const struct {
    Language language;
    std::string_view source;
    std::string_view identifier;  // must still be a node
  } cases[] = {
      {Language::TypeScript, "const x = foo(1, ", "foo"},
      {Language::TypeScript, "function g() { return a +", "a"},
      {Language::TypeScript, "}} const y = 1; {{ class A { m() {", "y"},
      {Language::TypeScript, "let = ; if ( { x.y.z } ", "x"},
      {Language::TypeScript, "const el = <div className={cls}>{y}</div>;", "cls"},  // JSX in .ts
      {Language::JavaScript, "import { a, from 'm'; a(", "a"},
      {Language::Tsx, "<A><B></A>", "A"},
      {Language::TypeScript, "class { ) ] @ #", ""},
      // Regressions: a synthesized `for (const` declaration, and a parameter default after a
      // decorator, once broke the nesting of the array.
      {Language::Tsx, "for (const ... [, vuln] of list) {}", "vuln"},
      {Language::TypeScript, "class P { constructor(pub@lic b = 2) {} }", "b"},
      {Language::TypeScript, "x\nLicense at http://www.", "License"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const SyntaxTree tree = parse(c.source, c.language);
    // Only the presence of an error is required. How many there are depends on how the grammar
    // recovers, which is not what this test is about.
    EXPECT_GT(tree.error_count(), 0u);
    // Recovery can give nodes in unusual places, so the nesting rules matter most here: code that
    // walks the array by subtree_end and parent does not know that the source was broken.
    EXPECT_TRUE(well_formed(tree));
    // This comes after the error and nesting checks, so that `class { ) ] @ #` still goes through
    // both of them.
    if (c.identifier.empty()) continue;
    bool found = false;
    for (std::uint32_t i = 0; i < tree.size(); ++i) {
      const Kind kind = tree.node(i).kind;
      // Both kinds count, because a tag name such as the `A` of `<A><B></A>` is a JSXIdentifier
      // while ordinary names are Identifiers. The text must match exactly, so a node that
      // swallowed the neighbouring characters is not accepted.
      if ((kind == Kind::Identifier || kind == Kind::JSXIdentifier) && tree.text_of(i) == c.identifier) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << dump(tree);
  }
  // An empty source is no error case: it gives the Program node alone, so callers may read node(0)
  // there too.
  EXPECT_EQ(parse("", Language::TypeScript).size(), 1u);
}

// The TSX grammar's error recovery never ends on this text; the parse is abandoned within its
// budget, and the thread's parser is fit for the next file.
TEST(SyntaxTreeTest, AParseThatDoesNotEndIsAbandoned) {
  // An opening `({`, twenty line breaks and a `]` that closes neither bracket: 23 characters in
  // all.
  const std::string looping = "({" + std::string(20, '\n') + "]";
  const SyntaxTree tree = parse(looping, Language::Tsx);
  // An abandoned parse still returns a usable tree: one Program node and an error count of 1. Code
  // that looks only at error_count() therefore treats the file as broken, and abandoned() tells it
  // apart from a file whose errors were recovered from.
  EXPECT_TRUE(tree.abandoned());
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.error_count(), 1u);
  // The root spans all 23 characters although nothing below it was converted, so its range does
  // not stop where the parser gave up.
  EXPECT_EQ(tree.node(0).end, looping.size());

  // The second parse runs on the same thread and in the same language, so that it meets whatever
  // state the first one left in the parser.
  const SyntaxTree next = parse("const a = <A />;", Language::Tsx);
  EXPECT_FALSE(next.abandoned());
  EXPECT_EQ(next.error_count(), 0u);
  // An abandoned tree has one node, whereas this source needs the program, the declaration, its
  // declarator, the name and the JSX nodes. The bound shows that real conversion took place
  // without fixing the exact count.
  EXPECT_GT(next.size(), 3u);
}

TEST(SyntaxTreeTest, DeepNestingDoesNotOverflowTheStack) {
  // A conversion, check or dump that called itself once per level would need 100000 nested calls,
  // far more than a usual thread stack holds. Code reached from here therefore has to keep its own
  // stack or loop.
  constexpr int kDepth = 100000;
  // The two sources nest different kinds: parentheses around a literal, and arrays in which the
  // innermost is empty, so the second has no leaf value at the bottom.
  const std::string parens = "x = " + std::string(kDepth, '(') + "1" + std::string(kDepth, ')') + ";";
  const std::string arrays = "x = " + std::string(kDepth, '[') + std::string(kDepth, ']') + ";";
  for (const std::string* source : {&parens, &arrays}) {
    const SyntaxTree tree = parse(*source, Language::TypeScript);
    EXPECT_EQ(tree.error_count(), 0u);
    EXPECT_TRUE(well_formed(tree));
    // Each pair of brackets must keep a node of its own; a converter that dropped the parentheses
    // or flattened the arrays would stay below this bound.
    EXPECT_GT(tree.size(), static_cast<std::uint32_t>(kDepth));
    // The dump is called for the depth it has to survive. Its text would be huge, so it is just
    // required not to be empty.
    EXPECT_FALSE(dump_compact(tree).empty());
  }
}

// Parsers are kept per thread: concurrent parses must not disturb each other.
TEST(SyntaxTreeTest, ParsesOnManyThreadsAtOnce) {
  // The text is valid as TSX. The threads also parse it as TypeScript, where the JSX cannot be
  // read as such, which takes the parser through a different grammar on the same input.
  const std::string source = "export class A<T> { m(x: T) { return <div>{x}</div>; } }\n";
  // The expected dump is made before a thread is started, so it comes from a parse that had
  // nothing running beside it, and the threads share it for reading alone.
  const std::string expected = dump_compact(parse(source, Language::Tsx));
  // One slot per thread. A thread writes to its own element and the vector is not resized while
  // they run, so no lock is needed.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // `t` is captured by value because the loop changes it while the threads run; by reference,
    // several of them could write to the same slot. The other captures are references to locals
    // that live until after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Even rounds use TSX and odd ones TypeScript, 25 of each, so a thread changes language
        // between one parse and the next, and state left over from the other grammar would show.
        const Language language = i % 2 == 0 ? Language::Tsx : Language::TypeScript;
        const std::string got = dump_compact(parse(source, language));
        // The expected text is the TSX dump, so the TypeScript rounds are not compared; they are
        // there to come between the others. A mismatch is stored and not asserted here, which
        // leaves the reporting to the main thread.
        if (language == Language::Tsx && got != expected) results[t] = got;
      }
    });
  }
  // All the threads must be joined before their slots are read, and before the vector is
  // destroyed, since destroying a std::thread that is still joinable ends the program.
  for (std::thread& thread : threads) thread.join();
  // A slot still empty means that no TSX round differed; otherwise the failure message shows the
  // dump that did, the last one if there were several.
  for (const std::string& result : results) EXPECT_EQ(result, "");
}

// The node array is reserved from the source size; it must not keep much more than it uses.
TEST(SyntaxTreeTest, RetainsLittleMoreThanItsNodes) {
  // Two hundred functions with typed parameters and a body make a source dense in nodes, the case
  // in which a reservation guessed from the source size is most likely to be too small and has to
  // grow.
  std::string source;
  for (int i = 0; i < 200; ++i) {
    source += "export function f" + std::to_string(i) +
              "(a: number, b: string): string { return b + a.toFixed(2); }\n";
  }
  // Not const, unlike the trees of the other tests, because release_parents() changes it further
  // down.
  SyntaxTree tree = parse(source, Language::TypeScript);
  // The nodes and, until released, a parent link each.
  const std::size_t used = tree.size() * (sizeof(Node) + sizeof(std::uint32_t));
  // The lower bound shows that retained_bytes() really counts the nodes and the links; without it
  // a function that returned 0 would pass the upper bounds.
  EXPECT_GE(tree.retained_bytes(), used);
  // At most a quarter more than the content may be kept: for 100000 bytes of nodes and links, no
  // more than 125000.
  EXPECT_LE(tree.retained_bytes(), used + used / 4);
  const std::size_t nodes = tree.size() * sizeof(Node);
  tree.release_parents();
  // With the links released the bound is taken from the nodes alone, again with a quarter to
  // spare, plus 800 bytes (200 values of four bytes) for what may stay behind. Clearing the links
  // without giving back their memory would exceed it.
  EXPECT_LE(tree.retained_bytes(), nodes + nodes / 4 + 200 * sizeof(std::uint32_t));
  // The opposite case: over 100000 characters of comment and a single short statement. A
  // reservation in proportion to the source would be far too large here, so the spare room has to
  // be given back after the conversion; no more than the size of 64 nodes may remain.
  const SyntaxTree sparse = parse("/* " + std::string(100000, 'x') + " */ a;", Language::TypeScript);
  EXPECT_LE(sparse.retained_bytes(), 64 * sizeof(Node));
  EXPECT_GT(parse_only(source, Language::TypeScript), tree.size());
}

TEST(SyntaxTreeTest, ChoosesTheLanguageFromTheFileName) {
  // The last extension of the file name decides, so `src/a.d.ts` counts as `.ts`. A dot in a
  // directory does not count: `dir.js/file` has no extension of its own and gets TypeScript, like
  // `Makefile` and the unlisted `a.vue`. `.jsx` has no language of its own; it shares JavaScript
  // with `.js`, whose rows above contain JSX too.
  const struct {
    std::string_view path;
    Language language;
  } cases[] = {
      {"a.ts", Language::TypeScript},  {"src/a.d.ts", Language::TypeScript},
      {"a.mts", Language::TypeScript}, {"a.cts", Language::TypeScript},
      {"a.tsx", Language::Tsx},        {"a.js", Language::JavaScript},
      {"a.jsx", Language::JavaScript}, {"a.mjs", Language::JavaScript},
      {"a.cjs", Language::JavaScript}, {"a.vue", Language::TypeScript},
      {"Makefile", Language::TypeScript}, {"dir.js/file", Language::TypeScript},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
}

TEST(SyntaxTreeTest, DumpShowsOneNodePerLine) {
  // Twelve characters, short enough to check the offsets by hand: x is at 4 and the string, with
  // its quotes, at 8 to 10.
  const SyntaxTree tree = parse("let x = 'a';", Language::TypeScript);
  // The layout is compared to the last space: two spaces of indent per level, then field, kind,
  // flags or role, span, and the text of a leaf. Ends are exclusive, so `x` is 4..5. The
  // declarator stops at 11, before the `;`, while the declaration goes on to 12. The root has no
  // field in front of its kind.
  EXPECT_EQ(dump(tree),
            "Program 0..12\n"
            "  Body: VariableDeclaration [let] 0..12\n"
            "    Declarations: VariableDeclarator 4..11\n"
            "      Id: Identifier b 4..5 x\n"
            "      Init: StringLiteral 8..11 'a'\n");
}

}  // namespace
}  // namespace talvek::syntax
