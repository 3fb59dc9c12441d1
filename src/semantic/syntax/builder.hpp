// The converter from tree-sitter's concrete tree to our SyntaxTree (internal to the syntax layer).
//
// One walk with a TSTreeCursor visits every tree-sitter node once. Each node meets a Frame on an
// explicit stack (never the C++ stack: files nest deeply). A node either opens one or more of
// our nodes, or is folded (its children go to the nearest open node), or is dropped with its
// subtree. What a child becomes (its field, the role of an identifier, small context bits) is
// decided by its parent's frame in `context_for` (children.cpp); anonymous tokens (`async`, `*`,
// `default`, …) only set flags or patch the parent's kind in `on_token`. What a node emits is
// decided in `enter` (parser.cpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "semantic/syntax/grammar.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::syntax {

using grammar::F;
using grammar::LanguageTable;
using grammar::S;
using grammar::Tok;

// Context bits a parent hands to a child.
enum Mode : std::uint16_t {
  kFold = 1 << 0,         // emit nothing for this node; its children go to the open node
  kDrop = 1 << 1,         // emit nothing for this node nor its subtree
  kNameSlot = 1 << 2,     // a type_identifier here is a name, not a type reference
  kHeritage = 1 << 3,     // a generic_type here is folded into TSClassImplements/TSInterfaceHeritage
  kQualified = 1 << 4,    // a member_expression here is a TSQualifiedName
  kModuleBlock = 1 << 5,  // a statement_block here is a TSModuleBlock
  kInClass = 1 << 6,      // a method here is a MethodDefinition (not an object Property)
  kAttach = 1 << 7,       // becomes a child of the previous sibling (a type annotation of a binding)
  kWrapAnnotation = 1 << 8,  // wrapped in a TSTypeAnnotation of the same span
  kJsxName = 1 << 9,      // identifiers are JSXIdentifiers; member expressions JSXMemberExpressions
  kAttribute = 1 << 10,   // an object here holds import attributes
  kMapped = 1 << 11,      // an index signature here is a mapped type
  kPlainId = 1 << 12,     // a shorthand pattern identifier here is a bare Identifier
};

struct Context {
  Field field = Field::None;
  Role role = Role::None;  // None: the node's own default
  std::uint16_t mode = 0;
};

struct Frame {
  S sym = S::Unknown;
  Context context;
  std::uint8_t opened = 0;   // our nodes this frame opened, closed when it is left
  std::uint8_t state = 0;    // per-kind scratch
  std::uint8_t reopened = 0; // 1 when this frame reopened the previous sibling (kAttach)
  std::uint8_t pending = 0;  // synthesized nodes to close once the current child is left
  std::uint32_t self = kNoNode;  // our first node opened for this tree-sitter node
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t aux = 0;     // per-kind scratch (a position, a node index)
  std::uint32_t count = 0;   // named children seen so far
  std::uint32_t last_end = 0;  // end of the last child that is not a comment or zero-width
};

// A `using` or `await using` declaration that was parsed as `const` (see parse in parser.cpp).
struct UsingDeclaration {
  std::uint32_t start;  // of `using` or `await`
  std::uint32_t end;    // of `using`
  std::uint8_t keyword;  // flags::kUsing or flags::kAwaitUsing
};

// Whether `context_for` looks at the tree-sitter field of a child of a node of this type (asking
// the cursor for it costs a lookup per node).
bool reads_field(S sym);

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const LanguageTable& table) : text_(text), table_(table) {}

  SyntaxTree build(TSNode root);
  // The same in parts: begin with the first part's root, walk each part's root in text order (its
  // children become the Program's; [part_start, part_end) is the part's text), then finish.
  void begin(TSNode first_root);
  void walk(TSNode root, std::uint32_t part_start, std::uint32_t part_end);
  SyntaxTree finish();
  // The tree of a file the parser could not parse at all.
  SyntaxTree empty();
  // Gives the `const` declarations starting at those offsets (ascending) their real keyword.
  static void mark_using(SyntaxTree& tree, const std::vector<UsingDeclaration>& declarations);

 private:
  // Our nodes.
  std::uint32_t open(Kind kind, Field field, Role role, std::uint8_t node_flags, std::uint32_t start,
                     std::uint32_t end) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    const std::uint32_t parent = open_.empty() ? kNoNode : open_.back();
    nodes_.push_back(Node{start, end, index + 1, kind, field, false, role, node_flags});
    parents_.push_back(parent);
    open_.push_back(index);
    return index;
  }
  void close() {
    const std::uint32_t index = open_.back();
    open_.pop_back();
    nodes_[index].subtree_end = static_cast<std::uint32_t>(nodes_.size());
    last_closed_ = index;
  }
  void leaf(Kind kind, Field field, Role role, std::uint8_t node_flags, std::uint32_t start,
            std::uint32_t end) {
    open(kind, field, role, node_flags, start, end);
    close();
  }
  // Opens a node owned by frame `f` (closed when `f` is left).
  std::uint32_t emit(Frame& f, Kind kind, Field field, Role role = Role::None,
                     std::uint8_t node_flags = 0) {
    const std::uint32_t index = open(kind, field, role, node_flags, f.start, f.end);
    if (f.opened++ == 0) f.self = index;
    return index;
  }
  bool starts_lower(std::uint32_t start, std::uint32_t end) const {
    if (start >= end) return true;
    const char c = text_[start];
    if (c >= 'a' && c <= 'z') return true;
    return std::string_view(text_.data() + start, end - start).find('-') != std::string_view::npos;
  }

  Context context_for(Frame& p, F field, S sym, TSNode node);
  void on_token(Frame& p, Tok tok, TSNode node);
  void enter(Frame& f, TSNode node, bool& descend);
  void leave(Frame& f);
  // Enters the cursor's node; false when it needs no frame (a token, a comment, a dropped node).
  bool enter_child(TSTreeCursor& cursor);
  void close_pending(Frame& p) {
    while (p.pending > 0) {
      close();
      --p.pending;
    }
  }
  void adopt_decorators(std::uint32_t first, std::uint32_t member);

  std::string_view text_;
  const LanguageTable& table_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> parents_;  // per node, kNoNode for the Program
  std::vector<std::uint32_t> open_;
  std::vector<Frame> frames_;
  std::uint32_t last_closed_ = kNoNode;
  std::vector<ErrorSpan> errors_;
  bool has_errors_ = false;
};

}  // namespace talvek::syntax
