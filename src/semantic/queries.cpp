// Member and qualified-name finders.
#include "semantic/queries.hpp"

namespace talvek::semantic {

namespace {

using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;

// Nodes of `kind` whose `left` child is the Identifier `ns` and whose `right` child is named
// `member`.
std::vector<std::uint32_t> pairs_named(const syntax::SyntaxTree& tree, Kind kind, Field left,
                                       Field right, std::string_view ns, std::string_view member) {
  std::vector<std::uint32_t> found;
  const auto size = tree.size();
  for (std::uint32_t i = 0; i < size; ++i) {
    if (tree.node(i).kind != kind) continue;
    const std::uint32_t object = tree.child(i, left);
    if (object == kNoNode || tree.node(object).kind != Kind::Identifier || tree.text_of(object) != ns) continue;
    const std::uint32_t name = tree.child(i, right);
    if (name == kNoNode || tree.node(name).kind != Kind::Identifier || tree.text_of(name) != member) continue;
    found.push_back(i);
  }
  return found;
}

}  // namespace

std::vector<std::uint32_t> member_accesses(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member) {
  return pairs_named(tree, Kind::StaticMemberExpression, Field::Object, Field::Property, ns, member);
}

std::vector<std::uint32_t> qualified_names(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member) {
  return pairs_named(tree, Kind::TSQualifiedName, Field::Left, Field::Right, ns, member);
}

}  // namespace talvek::semantic
