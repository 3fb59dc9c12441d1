// Our own syntax tree of one TypeScript/JavaScript file: a compact pre-order array of nodes.
//
// Node kinds, their children and the fields those children fill are those of the TS-ESTree
// AST (the shape typescript-eslint produces), with these differences:
//   - MemberExpression is split into StaticMemberExpression (`a.b`), ComputedMemberExpression
//     (`a[b]`) and PrivateFieldExpression (`a.#b`);
//   - Literal is split into StringLiteral, NumericLiteral, BigIntLiteral, BooleanLiteral,
//     NullLiteral and RegExpLiteral;
//   - Identifier, PrivateIdentifier and JSXIdentifier carry a Role (binding, reference, name,
//     label) instead of being told apart by their parent;
//   - ParenthesizedExpression is kept (as with `preserveParens`), and so is TSParenthesizedType;
//   - an Identifier's span is its name only; a type annotation of a binding (`x: T` in a
//     declarator, parameter or catch clause) is the Identifier's (or pattern's) child with field
//     TypeAnnotation, as in TS-ESTree, but outside its span;
//   - there is no ChainExpression: a member access or call after `?.` carries flags::kOptional;
//   - `import { a }` and `export { a }` have one Identifier (field Local) instead of two equal
//     ones; `{ a }` in an object or pattern is a Property (kShorthand) with only the Value;
//   - a type reference with a qualified name (`a.B`), a `typeof a.b` query, an `implements a.B`
//     clause and `import x = a.b` use TSQualifiedName chains (never member expressions);
//   - each part of `namespace a.b.c` is a Binding (a TSQualifiedName chain in field Id);
//   - in a function type (`() => T`) the return type is wrapped in a TSTypeAnnotation spanning T;
//   - a `this` parameter is an Identifier with Role Name; `as const` is a TSTypeReference whose
//     TypeName is an Identifier `const` (Role Name); MetaProperty (`import.meta`) has no children;
//   - decorators written before `export` (`@d export class A {}`) are children of the export
//     node (field Decorators), not of the class;
//   - a mapped type's TypeAnnotation is the bare type (no TSTypeAnnotation), its Key an
//     Identifier (Binding);
//   - `import("m").X` in a type position is a StaticMemberExpression over an ImportExpression
//     (there is no TSImportType), and `typeof import("m")` a TSTypeQuery of an ImportExpression;
//   - `using` declarations are not known to the grammar (they parse as other code).
// Children are in source order. Every child records the field of its parent that holds it
// (for list fields, every element carries the field), e.g. a VariableDeclarator's children
// are {Id, Init}, a CallExpression's {Callee, TypeArguments, Arguments...}.
//
// Spans are byte offsets [start, end) into the file's text, as TS-ESTree ranges: a declaration
// starts at its first keyword (`export`, `declare`, `function`, `const`, a decorator) and ends
// after its last token (a `;` included); a class member starts at its first decorator; a
// string literal's span includes its quotes; a method's FunctionExpression spans from its type
// parameters or `(` to the end of the method.
//
// A file with syntax errors still yields a tree: unparseable stretches become Error nodes (or
// are left out), and `error_count` counts error and missing nodes of the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talvek::syntax {

#define TALVEK_SYNTAX_KINDS(X)                                                                    \
  X(Program) X(Error)                                                                            \
  /* identifiers and literals */                                                                 \
  X(Identifier) X(PrivateIdentifier) X(StringLiteral) X(NumericLiteral) X(BigIntLiteral)         \
  X(BooleanLiteral) X(NullLiteral) X(RegExpLiteral) X(TemplateLiteral) X(TemplateElement)        \
  /* statements */                                                                               \
  X(ExpressionStatement) X(BlockStatement) X(EmptyStatement) X(DebuggerStatement)                \
  X(WithStatement) X(ReturnStatement) X(LabeledStatement) X(BreakStatement)                      \
  X(ContinueStatement) X(IfStatement) X(SwitchStatement) X(SwitchCase) X(ThrowStatement)         \
  X(TryStatement) X(CatchClause) X(WhileStatement) X(DoWhileStatement) X(ForStatement)           \
  X(ForInStatement) X(ForOfStatement) X(StaticBlock)                                             \
  /* declarations */                                                                             \
  X(FunctionDeclaration) X(VariableDeclaration) X(VariableDeclarator) X(ClassDeclaration)        \
  X(ClassBody) X(MethodDefinition) X(PropertyDefinition) X(AccessorProperty) X(Decorator)        \
  /* modules */                                                                                  \
  X(ImportDeclaration) X(ImportSpecifier) X(ImportDefaultSpecifier)                              \
  X(ImportNamespaceSpecifier) X(ImportAttribute) X(ExportNamedDeclaration) X(ExportSpecifier)    \
  X(ExportDefaultDeclaration) X(ExportAllDeclaration)                                            \
  /* expressions */                                                                              \
  X(ThisExpression) X(Super) X(ArrayExpression) X(ObjectExpression) X(Property)                  \
  X(FunctionExpression) X(ArrowFunctionExpression) X(ClassExpression) X(UnaryExpression)         \
  X(UpdateExpression) X(BinaryExpression) X(LogicalExpression) X(AssignmentExpression)           \
  X(StaticMemberExpression) X(ComputedMemberExpression) X(PrivateFieldExpression)                \
  X(ConditionalExpression) X(CallExpression) X(NewExpression) X(SequenceExpression)              \
  X(YieldExpression) X(AwaitExpression) X(TaggedTemplateExpression) X(ImportExpression)          \
  X(MetaProperty) X(ChainExpression) X(ParenthesizedExpression) X(SpreadElement)                 \
  /* patterns */                                                                                 \
  X(ObjectPattern) X(ArrayPattern) X(RestElement) X(AssignmentPattern)                           \
  /* JSX */                                                                                      \
  X(JSXElement) X(JSXOpeningElement) X(JSXClosingElement) X(JSXFragment)                         \
  X(JSXOpeningFragment) X(JSXClosingFragment) X(JSXIdentifier) X(JSXMemberExpression)            \
  X(JSXNamespacedName) X(JSXAttribute) X(JSXSpreadAttribute) X(JSXExpressionContainer)           \
  X(JSXEmptyExpression) X(JSXText) X(JSXSpreadChild)                                             \
  /* TypeScript */                                                                               \
  X(TSTypeAnnotation) X(TSTypeParameterDeclaration) X(TSTypeParameter)                           \
  X(TSTypeParameterInstantiation) X(TSTypeAliasDeclaration) X(TSInterfaceDeclaration)            \
  X(TSInterfaceBody) X(TSInterfaceHeritage) X(TSClassImplements) X(TSEnumDeclaration)            \
  X(TSEnumBody) X(TSEnumMember) X(TSModuleDeclaration) X(TSModuleBlock)                          \
  X(TSImportEqualsDeclaration) X(TSExternalModuleReference) X(TSExportAssignment)                \
  X(TSNamespaceExportDeclaration) X(TSDeclareFunction) X(TSAbstractMethodDefinition)             \
  X(TSAbstractPropertyDefinition) X(TSAbstractAccessorProperty) X(TSIndexSignature)              \
  X(TSParameterProperty) X(TSPropertySignature) X(TSMethodSignature) X(TSCallSignatureDeclaration) \
  X(TSConstructSignatureDeclaration) X(TSAsExpression) X(TSSatisfiesExpression)                  \
  X(TSTypeAssertion) X(TSNonNullExpression) X(TSInstantiationExpression) X(TSTypeReference)      \
  X(TSQualifiedName) X(TSTypeQuery) X(TSImportType) X(TSTypeOperator) X(TSIndexedAccessType)     \
  X(TSArrayType) X(TSTupleType) X(TSNamedTupleMember) X(TSOptionalType) X(TSRestType)            \
  X(TSUnionType) X(TSIntersectionType) X(TSFunctionType) X(TSConstructorType)                    \
  X(TSConditionalType) X(TSInferType) X(TSParenthesizedType) X(TSMappedType) X(TSTypeLiteral)    \
  X(TSLiteralType) X(TSTemplateLiteralType) X(TSTypePredicate) X(TSThisType) X(TSKeyword)        \
  X(TSDecoratorPlaceholder)

enum class Kind : std::uint8_t {
#define TALVEK_SYNTAX_KIND_ENUM(name) name,
  TALVEK_SYNTAX_KINDS(TALVEK_SYNTAX_KIND_ENUM)
#undef TALVEK_SYNTAX_KIND_ENUM
};

std::string_view kind_name(Kind kind);

// The TS-ESTree property of the parent that holds a node; None for the Program and for nodes
// (Error, punctuation-free leftovers) that fill no property.
#define TALVEK_SYNTAX_FIELDS(X)                                                                  \
  X(None) X(Body) X(Id) X(Init) X(Params) X(ReturnType) X(TypeParameters) X(TypeArguments)      \
  X(Key) X(Value) X(Object) X(Property) X(Left) X(Right) X(Argument) X(Arguments) X(Callee)     \
  X(Test) X(Consequent) X(Alternate) X(Update) X(Label) X(Discriminant) X(Cases) X(Block)       \
  X(Handler) X(Finalizer) X(Param) X(Declarations) X(Declaration) X(Specifiers) X(Source)       \
  X(Attributes) X(Imported) X(Local) X(Exported) X(Elements) X(Properties) X(Expression)        \
  X(Expressions) X(Quasis) X(Quasi) X(Tag) X(Meta) X(Decorators) X(SuperClass)                  \
  X(SuperTypeArguments) X(Implements) X(Extends) X(TypeAnnotation) X(Constraint) X(Default)     \
  X(Members) X(Parameter) X(Name) X(Namespace) X(OpeningElement) X(ClosingElement) X(Children)  \
  X(ModuleReference) X(TypeName) X(ExprName) X(ElementType) X(ElementTypes) X(ObjectType)       \
  X(IndexType) X(Types) X(CheckType) X(ExtendsType) X(TrueType) X(FalseType) X(TypeParameter)   \
  X(NameType) X(Literal) X(ParameterName) X(Qualifier) X(Options)

enum class Field : std::uint8_t {
#define TALVEK_SYNTAX_FIELD_ENUM(name) name,
  TALVEK_SYNTAX_FIELDS(TALVEK_SYNTAX_FIELD_ENUM)
#undef TALVEK_SYNTAX_FIELD_ENUM
};

std::string_view field_name(Field field);

// What an Identifier, PrivateIdentifier or JSXIdentifier stands for in its place.
enum class Role : std::uint8_t {
  None,       // not an identifier
  Binding,    // declares a name: `x` of `let x`, a parameter, an import's local, a class or type name
  Reference,  // uses a name: in an expression, a type reference, `typeof x`, `export { x }`,
              // `export default x`, a JSX component `<Foo/>` or the `Foo` of `<Foo.Bar/>`
  Name,       // neither: a property key, a member name after `.`, an imported or exported name
              // (`a` of `import { a as b }`, `b` of `export { a as b }`, both names of
              // `export { a } from './m'`), a JSX attribute or intrinsic element name (`div`)
  Label,      // a statement label and the label of `break`/`continue`
};

// Per-kind detail bits (a node of one kind uses only the bits named for it).
namespace flags {
// VariableDeclaration: the keyword.
inline constexpr std::uint8_t kVar = 0, kLet = 1, kConst = 2, kUsing = 3, kAwaitUsing = 4;  // the low 3 bits
// ImportDeclaration, ImportSpecifier, ExportNamedDeclaration, ExportSpecifier, ExportAllDeclaration,
// TSImportEqualsDeclaration:
// `import type` / `export type` / `import { type a }`.
inline constexpr std::uint8_t kTypeOnly = 1 << 3;
// Property, MethodDefinition, PropertyDefinition, AccessorProperty, TSPropertySignature,
// ComputedMemberExpression-like keys: the key is computed (`[k]: v`).
inline constexpr std::uint8_t kComputed = 1 << 4;
// Property: `{ a }` (the key and the value are the same Identifier token; only the value is a child).
inline constexpr std::uint8_t kShorthand = 1 << 5;
// Functions: `async`; generator functions use kGenerator.
inline constexpr std::uint8_t kAsync = 1 << 6;
inline constexpr std::uint8_t kGenerator = 1 << 7;
// TSModuleDeclaration: `declare global`.
inline constexpr std::uint8_t kGlobal = 1 << 5;
// MethodDefinition / Property / TSMethodSignature: get or set accessor, constructor (low 2 bits).
inline constexpr std::uint8_t kMethod = 0, kGet = 1, kSet = 2, kConstructor = 3;
inline constexpr std::uint8_t kStatic = 1 << 2;  // class members
// StaticMemberExpression, ComputedMemberExpression, PrivateFieldExpression, CallExpression:
// written with `?.`.
inline constexpr std::uint8_t kOptional = 1 << 0;
// YieldExpression: `yield*`. ForOfStatement: `for await`.
inline constexpr std::uint8_t kDelegate = 1 << 0;
inline constexpr std::uint8_t kAwait = 1 << 1;
// JSXOpeningElement: `<a/>`.
inline constexpr std::uint8_t kSelfClosing = 1 << 0;
// TSModuleDeclaration: `module "name"` (the Id is a StringLiteral) or `module x` (not `namespace`).
inline constexpr std::uint8_t kModuleKeyword = 1 << 0;
}  // namespace flags

inline constexpr std::uint32_t kNoNode = UINT32_MAX;

// 16 bytes: the parent is not kept here (see SyntaxTree::parent).
struct Node {
  std::uint32_t start;        // byte offset of the first byte
  std::uint32_t end;          // byte offset one past the last byte
  std::uint32_t subtree_end;  // one past the index of the last descendant
  Kind kind;
  Field field : 7;
  bool last_child : 1;  // no next sibling follows (the Program too)
  Role role;
  std::uint8_t flags;
};
static_assert(sizeof(Node) == 16);

// Where the parser met a syntax error: a stretch it could not read, [start, end), or a token it
// had to assume (start == end, where the token would stand).
struct ErrorSpan {
  std::uint32_t start;
  std::uint32_t end;
};

// Languages the parser knows; chosen from the file name.
enum class Language : std::uint8_t {
  TypeScript,  // ts, mts, cts, d.ts, and every extension the parser does not know
  Tsx,         // tsx
  JavaScript,  // js, jsx, mjs, cjs (with JSX)
};

Language language_for_path(std::string_view path);

// One parsed file. The text is the caller's and must outlive the tree.
class SyntaxTree {
 public:
  std::string_view text() const { return text_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  const Node& node(std::uint32_t index) const { return nodes_[index]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_.size()); }
  // The Program is node 0.
  static constexpr std::uint32_t root() { return 0; }
  // The source text of a node (an identifier's name, a string literal with its quotes).
  std::string_view text_of(std::uint32_t index) const {
    return text_.substr(nodes_[index].start, nodes_[index].end - nodes_[index].start);
  }
  // Children in order: first_child, then next_sibling until kNoNode.
  std::uint32_t first_child(std::uint32_t index) const {
    return index + 1 < nodes_[index].subtree_end ? index + 1 : kNoNode;
  }
  std::uint32_t next_sibling(std::uint32_t index) const {
    return nodes_[index].last_child ? kNoNode : nodes_[index].subtree_end;
  }
  // The parent of a node, kNoNode for the Program. Constant time while the parent links are kept;
  // after release_parents, found by walking down from the Program (a binary search among the
  // top-level statements, then the children of each level).
  std::uint32_t parent(std::uint32_t index) const;
  // The ancestors of a node, nearest first, ending with the Program; empty for the Program.
  std::vector<std::uint32_t> ancestors(std::uint32_t index) const;
  // Drops the parent links (4 bytes a node) for a tree that is kept long and asked for parents
  // rarely.
  void release_parents();
  // The first child of `index` that fills `field`, or kNoNode.
  std::uint32_t child(std::uint32_t index, Field field) const;
  // Syntax errors: error and missing nodes reported by the parser.
  std::uint32_t error_count() const { return error_count_; }
  // The place of each counted error, in the order met (an abandoned tree has none).
  const std::vector<ErrorSpan>& error_spans() const { return error_spans_; }
  // The parser gave up on the text (see parse): the tree is the Program alone, error_count 1.
  bool abandoned() const { return abandoned_; }
  // Bytes held by the tree's arrays (their capacity).
  std::size_t retained_bytes() const {
    return nodes_.capacity() * sizeof(Node) + (parents_.capacity() + top_level_.capacity()) * sizeof(std::uint32_t) +
           error_spans_.capacity() * sizeof(ErrorSpan);
  }

 private:
  friend class TreeBuilder;
  std::string_view text_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> parents_;    // per node; empty once released
  std::vector<std::uint32_t> top_level_;  // the Program's children, once parents are released
  std::uint32_t error_count_ = 0;
  std::vector<ErrorSpan> error_spans_;
  bool abandoned_ = false;
};

// Parses `text` (which must outlive the tree). Never fails: a file that is not valid syntax
// still gives a tree whose error_count is not zero. The parser's error recovery can loop on
// some short inputs (a TSX text of "({", twenty line feeds and "]" does), so a parse has a time
// budget far above what a real file of its size needs (kParseBudgetBaseMicros plus one
// microsecond per byte, where parsing takes about 0.13 us a byte); past it the tree is
// abandoned().
SyntaxTree parse(std::string_view text, Language language);

inline constexpr std::uint64_t kParseBudgetBaseMicros = 2'000'000;

// The tree `parse` gives, made one part at a time so that the parser's own tree (about 60 bytes
// per byte of code) is held for one part only: `starts` are the offsets where the parts after the
// first begin, ascending, each the start of a top-level statement (semantic::statement_starts
// finds them). Where they do not fit the text, or a part holds a `using` declaration, the text
// is parsed whole.
SyntaxTree parse_in_parts(std::string_view text, Language language, std::span<const std::uint32_t> starts);

// Parses `text` with the underlying parser only and drops its tree; returns the parser's node
// count. A baseline for benchmarks of `parse`.
std::size_t parse_only(std::string_view text, Language language);

}  // namespace talvek::syntax
