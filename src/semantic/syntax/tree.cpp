// Names of kinds and fields, child lookup and the choice of language from a file name.
#include "semantic/syntax/tree.hpp"

#include <algorithm>

#include <array>

namespace talvek::syntax {

namespace {

constexpr std::array kKindNames = {
#define TALVEK_SYNTAX_KIND_NAME(name) std::string_view(#name),
    TALVEK_SYNTAX_KINDS(TALVEK_SYNTAX_KIND_NAME)
#undef TALVEK_SYNTAX_KIND_NAME
};

constexpr std::array kFieldNames = {
#define TALVEK_SYNTAX_FIELD_NAME(name) std::string_view(#name),
    TALVEK_SYNTAX_FIELDS(TALVEK_SYNTAX_FIELD_NAME)
#undef TALVEK_SYNTAX_FIELD_NAME
};

}  // namespace

std::string_view kind_name(Kind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view("?");
}

std::string_view field_name(Field field) {
  const auto index = static_cast<std::size_t>(field);
  return index < kFieldNames.size() ? kFieldNames[index] : std::string_view("?");
}

std::uint32_t SyntaxTree::child(std::uint32_t index, Field field) const {
  for (std::uint32_t c = first_child(index); c != kNoNode; c = next_sibling(c)) {
    if (nodes_[c].field == field) return c;
  }
  return kNoNode;
}

std::uint32_t SyntaxTree::parent(std::uint32_t index) const {
  if (!parents_.empty()) return parents_[index];
  if (index == 0 || index >= nodes_.size()) return kNoNode;
  // The top-level statement whose subtree holds the node, then down through the children.
  const auto top = std::ranges::upper_bound(top_level_, index);
  if (top == top_level_.begin()) return kNoNode;
  std::uint32_t p = *(top - 1);
  if (p == index) return root();
  for (;;) {
    std::uint32_t c = p + 1;
    while (nodes_[c].subtree_end <= index) c = nodes_[c].subtree_end;
    if (c == index) return p;
    p = c;
  }
}

std::vector<std::uint32_t> SyntaxTree::ancestors(std::uint32_t index) const {
  std::vector<std::uint32_t> chain;
  if (!parents_.empty()) {
    for (std::uint32_t p = parents_[index]; p != kNoNode; p = parents_[p]) chain.push_back(p);
    return chain;
  }
  if (index == 0 || index >= nodes_.size()) return chain;
  // One walk down from the Program collects them all, outermost first.
  chain.push_back(root());
  const auto top = std::ranges::upper_bound(top_level_, index);
  std::uint32_t p = *(top - 1);
  while (p != index) {
    chain.push_back(p);
    std::uint32_t c = p + 1;
    while (nodes_[c].subtree_end <= index) c = nodes_[c].subtree_end;
    p = c;
  }
  std::ranges::reverse(chain);
  return chain;
}

void SyntaxTree::release_parents() {
  if (parents_.empty()) return;
  top_level_.clear();
  for (std::uint32_t c = first_child(root()); c != kNoNode; c = next_sibling(c)) top_level_.push_back(c);
  top_level_.shrink_to_fit();
  std::vector<std::uint32_t>().swap(parents_);
}

Language language_for_path(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return Language::TypeScript;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "tsx") return Language::Tsx;
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return Language::JavaScript;
  return Language::TypeScript;
}

}  // namespace talvek::syntax
