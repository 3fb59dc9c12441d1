// The walk over tree-sitter's tree that builds our SyntaxTree, and the entry points.
#include <tree_sitter/api.h>

#include <algorithm>
#include <functional>
#include <span>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/syntax/builder.hpp"
#include "support/cancel.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::syntax {

void TreeBuilder::enter(Frame& f, TSNode node, bool& descend) {
  const Context& c = f.context;
  descend = true;
  if (c.mode & kDrop) {
    descend = false;
    return;
  }
  if (c.mode & kAttach) {
    // The previous sibling is the binding this annotation belongs to: reopen it.
    if (last_closed_ != kNoNode && !open_.empty() && parents_[last_closed_] == open_.back() &&
        nodes_[last_closed_].subtree_end == nodes_.size()) {
      open_.push_back(last_closed_);
      f.reopened = 1;
    }
  }
  if (c.mode & kWrapAnnotation) emit(f, Kind::TSTypeAnnotation, c.field);
  const Field field = (c.mode & kWrapAnnotation) ? Field::TypeAnnotation : c.field;
  if (c.mode & kFold) return;
  const auto role = [&](Role fallback) { return c.role != Role::None ? c.role : fallback; };
  switch (f.sym) {
    case S::Token:
    case S::Unknown:
    case S::optional_chain:
    case S::accessibility_modifier:
    case S::override_modifier:
    case S::flow_maybe_type:
    case S::computed_property_name:
    case S::else_clause:
    case S::finally_clause:
    case S::switch_body:
    case S::class_heritage:
    case S::extends_clause:
    case S::implements_clause:
    case S::extends_type_clause:
    case S::formal_parameters:
    case S::arguments:
    case S::import_clause:
    case S::named_imports:
    case S::import_require_clause:
    case S::import_attribute:
    case S::export_clause:
    case S::namespace_export:
    case S::template_substitution:
    case S::template_type:
    case S::constraint:
    case S::default_type:
    case S::mapped_type_clause:
      if (f.sym == S::computed_property_name && !frames_.empty()) {
        const Frame& p = frames_[frames_.size() - 2];
        if (p.self != kNoNode) nodes_[p.self].flags |= flags::kComputed;
      }
      return;
    case S::comment:
    case S::hash_bang_line:
    case S::html_comment:
    case S::string_fragment:
    case S::escape_sequence:
    case S::regex_pattern:
    case S::regex_flags:
      descend = false;
      return;
    case S::program: emit(f, Kind::Program, Field::None); return;
    case S::ERROR:
      errors_.push_back({f.start, f.end});
      emit(f, Kind::Error, field);
      return;
    case S::identifier:
      descend = false;
      if (c.mode & kJsxName) {
        Role r = c.role;
        if (r == Role::None) r = starts_lower(f.start, f.end) ? Role::Name : Role::Reference;
        emit(f, Kind::JSXIdentifier, field, r);
      } else {
        emit(f, Kind::Identifier, field, role(Role::Reference));
      }
      return;
    case S::property_identifier:
      descend = false;
      emit(f, (c.mode & kJsxName) ? Kind::JSXIdentifier : Kind::Identifier, field, role(Role::Name));
      return;
    case S::private_property_identifier:
      descend = false;
      emit(f, Kind::PrivateIdentifier, field, Role::Name);
      return;
    case S::type_identifier:
      descend = false;
      if (c.mode & kNameSlot) {
        emit(f, Kind::Identifier, field, role(Role::Reference));
      } else {
        emit(f, Kind::TSTypeReference, field);
        emit(f, Kind::Identifier, Field::TypeName, Role::Reference);
      }
      return;
    case S::shorthand_property_identifier:
      descend = false;
      emit(f, Kind::Property, field, Role::None, flags::kShorthand);
      emit(f, Kind::Identifier, Field::Value, Role::Reference);
      return;
    case S::shorthand_property_identifier_pattern:
      descend = false;
      if (c.mode & kPlainId) {
        emit(f, Kind::Identifier, field, role(Role::Binding));
      } else {
        emit(f, Kind::Property, field, Role::None, flags::kShorthand);
        emit(f, Kind::Identifier, Field::Value, role(Role::Binding));
      }
      return;
    case S::statement_identifier:
      descend = false;
      emit(f, Kind::Identifier, field, Role::Label);
      return;
    case S::this_:
      descend = false;
      if (c.role == Role::Binding) emit(f, Kind::Identifier, field, Role::Name);  // `this: T` parameter
      else if (field == Field::ParameterName) emit(f, Kind::TSThisType, field);  // `this is T`
      else emit(f, Kind::ThisExpression, field);
      return;
    case S::super: descend = false; emit(f, Kind::Super, field); return;
    case S::undefined: descend = false; emit(f, Kind::Identifier, field, role(Role::Reference)); return;
    case S::import_: descend = false; emit(f, Kind::Identifier, field, Role::Name); return;
    case S::number:
      descend = false;
      emit(f, f.end > f.start && text_[f.end - 1] == 'n' ? Kind::BigIntLiteral : Kind::NumericLiteral, field);
      return;
    case S::string: descend = false; emit(f, Kind::StringLiteral, field); return;
    case S::regex: descend = false; emit(f, Kind::RegExpLiteral, field); return;
    case S::true_:
    case S::false_: descend = false; emit(f, Kind::BooleanLiteral, field); return;
    case S::null: descend = false; emit(f, Kind::NullLiteral, field); return;
    case S::jsx_text:
    case S::html_character_reference: {
      descend = false;
      if (field != Field::Children && f.sym == S::html_character_reference) return;
      // `a &amp; b` is one JSXText, though the grammar splits it at character references.
      const std::uint32_t last = static_cast<std::uint32_t>(nodes_.size()) - 1;
      if (field == Field::Children && last_closed_ == last && nodes_[last].kind == Kind::JSXText && nodes_[last].end == f.start &&
          !open_.empty() && parents_[last] == open_.back()) {
        nodes_[last].end = f.end;
        return;
      }
      emit(f, Kind::JSXText, field);
      return;
    }
    case S::predefined_type:
    case S::existential_type: descend = false; emit(f, Kind::TSKeyword, field); return;
    case S::this_type: descend = false; emit(f, Kind::TSThisType, field); return;
    case S::meta_property: descend = false; emit(f, Kind::MetaProperty, field); return;
    case S::template_string:
      f.aux = f.start;
      emit(f, Kind::TemplateLiteral, field);
      return;
    case S::template_literal_type:
      f.aux = f.start;
      emit(f, Kind::TSTemplateLiteralType, field);
      return;
    case S::expression_statement: emit(f, Kind::ExpressionStatement, field); return;
    case S::statement_block:
      emit(f, (c.mode & kModuleBlock) ? Kind::TSModuleBlock : Kind::BlockStatement, field);
      return;
    case S::empty_statement: descend = false; emit(f, Kind::EmptyStatement, field); return;
    case S::debugger_statement: descend = false; emit(f, Kind::DebuggerStatement, field); return;
    case S::with_statement: emit(f, Kind::WithStatement, field); return;
    case S::return_statement: emit(f, Kind::ReturnStatement, field); return;
    case S::throw_statement: emit(f, Kind::ThrowStatement, field); return;
    case S::labeled_statement: emit(f, Kind::LabeledStatement, field); return;
    case S::break_statement: emit(f, Kind::BreakStatement, field); return;
    case S::continue_statement: emit(f, Kind::ContinueStatement, field); return;
    case S::if_statement: emit(f, Kind::IfStatement, field); return;
    case S::switch_statement: emit(f, Kind::SwitchStatement, field); return;
    case S::switch_case:
    case S::switch_default: emit(f, Kind::SwitchCase, field); return;
    case S::try_statement: emit(f, Kind::TryStatement, field); return;
    case S::catch_clause: emit(f, Kind::CatchClause, field); return;
    case S::while_statement: emit(f, Kind::WhileStatement, field); return;
    case S::do_statement: emit(f, Kind::DoWhileStatement, field); return;
    case S::for_statement: emit(f, Kind::ForStatement, field); return;
    case S::for_in_statement: emit(f, Kind::ForInStatement, field); return;
    case S::lexical_declaration: emit(f, Kind::VariableDeclaration, field, Role::None, flags::kLet); return;
    case S::variable_declaration: emit(f, Kind::VariableDeclaration, field, Role::None, flags::kVar); return;
    case S::variable_declarator: emit(f, Kind::VariableDeclarator, field); return;
    case S::function_declaration:
    case S::generator_function_declaration: emit(f, Kind::FunctionDeclaration, field); return;
    case S::function_signature: emit(f, Kind::TSDeclareFunction, field); return;
    case S::function_expression:
    case S::generator_function:
      // `export default function () {}` is a declaration without a name.
      emit(f, field == Field::Declaration ? Kind::FunctionDeclaration : Kind::FunctionExpression, field);
      return;
    case S::arrow_function: emit(f, Kind::ArrowFunctionExpression, field); return;
    case S::required_parameter:
    case S::optional_parameter: {
      // Decide the shape from the children: modifiers make a parameter property, a default an
      // assignment pattern, a name (not a pattern) a named tuple member.
      bool property = false;
      bool has_default = false;
      bool tuple_member = false;
      const std::uint32_t count = ts_node_child_count(node);
      for (std::uint32_t i = 0; i < count; ++i) {
        const TSNode child = ts_node_child(node, i);
        const TSSymbol symbol = ts_node_symbol(child);
        const S s = symbol < table_.symbol.size() ? table_.symbol[symbol] : S::Unknown;
        if (s == S::accessibility_modifier || s == S::override_modifier ||
            (s == S::Token && table_.token[symbol] == Tok::readonly)) {
          property = true;
        }
        const char* name = ts_node_field_name_for_child(node, i);
        if (name != nullptr && std::strcmp(name, "value") == 0) has_default = true;
        if (name != nullptr && std::strcmp(name, "name") == 0 && s == S::identifier) tuple_member = true;
      }
      if (frames_.size() >= 2 && frames_[frames_.size() - 2].sym == S::tuple_type) tuple_member = true;
      if (tuple_member) {
        f.state = 4;
        emit(f, Kind::TSNamedTupleMember, field);
        return;
      }
      if (property) {
        f.state |= 1;
        emit(f, Kind::TSParameterProperty, field);
      }
      if (has_default) {
        f.state |= 2;
        const std::uint32_t index = open(Kind::AssignmentPattern, property ? Field::Parameter : field,
                                         Role::None, 0, f.start, f.end);
        if (f.opened++ == 0) f.self = index;
      }
      return;
    }
    case S::class_declaration:
    case S::abstract_class_declaration: emit(f, Kind::ClassDeclaration, field); return;
    case S::class_:
      emit(f, field == Field::Declaration ? Kind::ClassDeclaration : Kind::ClassExpression, field);
      return;
    case S::class_body: emit(f, Kind::ClassBody, field); return;
    case S::method_definition:
      emit(f, (c.mode & kInClass) ? Kind::MethodDefinition : Kind::Property, field);
      return;
    case S::method_signature:
      emit(f, (c.mode & kInClass) ? Kind::MethodDefinition : Kind::TSMethodSignature, field);
      return;
    case S::abstract_method_signature: emit(f, Kind::TSAbstractMethodDefinition, field); return;
    case S::public_field_definition:
    case S::field_definition: emit(f, Kind::PropertyDefinition, field); return;
    case S::class_static_block: emit(f, Kind::StaticBlock, field); return;
    case S::decorator: emit(f, Kind::Decorator, field); return;
    case S::index_signature:
      emit(f, (c.mode & kMapped) ? Kind::TSMappedType : Kind::TSIndexSignature, field);
      return;
    case S::object_type: {
      // `{ [K in T]: V }` is a mapped type, not a type literal.
      const TSNode first = ts_node_named_child(node, 0);
      if (!ts_node_is_null(first) && ts_node_named_child_count(node) == 1) {
        const TSSymbol symbol = ts_node_symbol(first);
        if (symbol < table_.symbol.size() && table_.symbol[symbol] == S::index_signature) {
          const std::uint32_t count = ts_node_named_child_count(first);
          for (std::uint32_t i = 0; i < count; ++i) {
            const TSSymbol s = ts_node_symbol(ts_node_named_child(first, i));
            if (s < table_.symbol.size() && table_.symbol[s] == S::mapped_type_clause) {
              f.state |= 1;
              return;
            }
          }
        }
      }
      emit(f, Kind::TSTypeLiteral, field);
      return;
    }
    case S::interface_body: emit(f, Kind::TSInterfaceBody, field); return;
    case S::property_signature: emit(f, Kind::TSPropertySignature, field); return;
    case S::call_signature: emit(f, Kind::TSCallSignatureDeclaration, field); return;
    case S::construct_signature: emit(f, Kind::TSConstructSignatureDeclaration, field); return;
    case S::interface_declaration: emit(f, Kind::TSInterfaceDeclaration, field); return;
    case S::type_alias_declaration: emit(f, Kind::TSTypeAliasDeclaration, field); return;
    case S::enum_declaration: emit(f, Kind::TSEnumDeclaration, field); return;
    case S::enum_body: emit(f, Kind::TSEnumBody, field); return;
    case S::enum_assignment: emit(f, Kind::TSEnumMember, field); return;
    case S::internal_module: {
      // `namespace a {}` stands in an expression statement in the grammar: take that node over.
      Frame& p = frames_[frames_.size() - 2];
      if (p.sym == S::expression_statement && p.self != kNoNode && p.self + 1 == nodes_.size()) {
        nodes_[p.self].kind = Kind::TSModuleDeclaration;
        f.self = p.self;
        p.state |= 1;
        return;
      }
      emit(f, Kind::TSModuleDeclaration, field);
      return;
    }
    case S::module_: emit(f, Kind::TSModuleDeclaration, field, Role::None, flags::kModuleKeyword); return;
    case S::ambient_declaration:
      // `declare <declaration>`: the declaration's span starts at `declare` (see leave of a child).
      f.state |= 2;
      return;
    case S::import_statement: emit(f, Kind::ImportDeclaration, field); return;
    case S::namespace_import: emit(f, Kind::ImportNamespaceSpecifier, field); return;
    case S::import_specifier: emit(f, Kind::ImportSpecifier, field); return;
    case S::import_alias: emit(f, Kind::TSImportEqualsDeclaration, field); return;
    case S::export_statement: emit(f, Kind::ExportNamedDeclaration, field); return;
    case S::export_specifier: emit(f, Kind::ExportSpecifier, field); return;
    case S::parenthesized_expression: emit(f, Kind::ParenthesizedExpression, field); return;
    case S::array: emit(f, Kind::ArrayExpression, field); return;
    case S::object: emit(f, Kind::ObjectExpression, field); return;
    case S::pair: emit(f, (c.mode & kAttribute) ? Kind::ImportAttribute : Kind::Property, field); return;
    case S::array_pattern: emit(f, Kind::ArrayPattern, field); return;
    case S::object_pattern: emit(f, Kind::ObjectPattern, field); return;
    case S::pair_pattern: emit(f, Kind::Property, field); return;
    case S::object_assignment_pattern:
      emit(f, Kind::Property, field, Role::None, flags::kShorthand);
      emit(f, Kind::AssignmentPattern, Field::Value);
      return;
    case S::assignment_pattern: emit(f, Kind::AssignmentPattern, field); return;
    case S::rest_pattern: emit(f, Kind::RestElement, field); return;
    case S::spread_element: emit(f, Kind::SpreadElement, field); return;
    case S::unary_expression: emit(f, Kind::UnaryExpression, field); return;
    case S::update_expression: emit(f, Kind::UpdateExpression, field); return;
    case S::await_expression: emit(f, Kind::AwaitExpression, field); return;
    case S::yield_expression: emit(f, Kind::YieldExpression, field); return;
    case S::binary_expression: emit(f, Kind::BinaryExpression, field); return;
    case S::assignment_expression:
    case S::augmented_assignment_expression: emit(f, Kind::AssignmentExpression, field); return;
    case S::member_expression:
      emit(f, (c.mode & kQualified)  ? Kind::TSQualifiedName
              : (c.mode & kJsxName) ? Kind::JSXMemberExpression
                                    : Kind::StaticMemberExpression,
           field);
      return;
    case S::nested_identifier: emit(f, Kind::TSQualifiedName, field); return;
    case S::nested_type_identifier:
      if (!(c.mode & kNameSlot)) {
        emit(f, Kind::TSTypeReference, field);
        emit(f, Kind::TSQualifiedName, Field::TypeName);
        f.context.role = Role::Reference;
      } else {
        emit(f, Kind::TSQualifiedName, field);
      }
      return;
    case S::subscript_expression: emit(f, Kind::ComputedMemberExpression, field); return;
    case S::ternary_expression: emit(f, Kind::ConditionalExpression, field); return;
    case S::call_expression: emit(f, Kind::CallExpression, field); return;
    case S::new_expression: emit(f, Kind::NewExpression, field); return;
    case S::sequence_expression: emit(f, Kind::SequenceExpression, field); return;
    case S::as_expression: emit(f, Kind::TSAsExpression, field); return;
    case S::satisfies_expression: emit(f, Kind::TSSatisfiesExpression, field); return;
    case S::type_assertion: emit(f, Kind::TSTypeAssertion, field); return;
    case S::non_null_expression: emit(f, Kind::TSNonNullExpression, field); return;
    case S::instantiation_expression: emit(f, Kind::TSInstantiationExpression, field); return;
    case S::jsx_element: emit(f, Kind::JSXElement, field); return;
    case S::jsx_opening_element: emit(f, Kind::JSXOpeningElement, field); return;
    case S::jsx_closing_element: emit(f, Kind::JSXClosingElement, field); return;
    case S::jsx_self_closing_element:
      emit(f, Kind::JSXElement, field);
      emit(f, Kind::JSXOpeningElement, Field::OpeningElement, Role::None, flags::kSelfClosing);
      return;
    case S::jsx_namespace_name: emit(f, Kind::JSXNamespacedName, field); return;
    case S::jsx_attribute: emit(f, Kind::JSXAttribute, field); return;
    case S::jsx_expression: emit(f, Kind::JSXExpressionContainer, field); return;
    case S::type_annotation:
    case S::opting_type_annotation:
    case S::omitting_type_annotation:
    case S::adding_type_annotation:
    case S::type_predicate_annotation:
    case S::asserts_annotation: emit(f, Kind::TSTypeAnnotation, field); return;
    case S::generic_type:
      if (c.mode & kHeritage) return;
      emit(f, Kind::TSTypeReference, field);
      return;
    case S::type_arguments: emit(f, Kind::TSTypeParameterInstantiation, field); return;
    case S::type_parameters: emit(f, Kind::TSTypeParameterDeclaration, field); return;
    case S::type_parameter: emit(f, Kind::TSTypeParameter, field); return;
    case S::type_query: emit(f, Kind::TSTypeQuery, field); return;
    case S::index_type_query:
    case S::readonly_type: emit(f, Kind::TSTypeOperator, field); return;
    case S::lookup_type: emit(f, Kind::TSIndexedAccessType, field); return;
    case S::array_type: emit(f, Kind::TSArrayType, field); return;
    case S::tuple_type: emit(f, Kind::TSTupleType, field); return;
    case S::optional_type: emit(f, Kind::TSOptionalType, field); return;
    case S::rest_type: emit(f, Kind::TSRestType, field); return;
    case S::union_type: emit(f, Kind::TSUnionType, field); return;
    case S::intersection_type: emit(f, Kind::TSIntersectionType, field); return;
    case S::function_type: emit(f, Kind::TSFunctionType, field); return;
    case S::constructor_type: emit(f, Kind::TSConstructorType, field); return;
    case S::conditional_type: emit(f, Kind::TSConditionalType, field); return;
    case S::infer_type: emit(f, Kind::TSInferType, field); return;
    case S::parenthesized_type: emit(f, Kind::TSParenthesizedType, field); return;
    case S::literal_type: emit(f, Kind::TSLiteralType, field); return;
    case S::type_predicate:
    case S::asserts: emit(f, Kind::TSTypePredicate, field); return;
  }
}

void TreeBuilder::leave(Frame& f) {
  switch (f.sym) {
    case S::template_string:
    case S::template_literal_type:
      if (f.self != kNoNode) leaf(Kind::TemplateElement, Field::Quasis, Role::None, 0, f.aux, f.end);
      break;
    case S::jsx_opening_element:
    case S::jsx_closing_element:
      if (!(f.state & 1) && f.self != kNoNode) {
        // `<>` and `</>`: a fragment.
        nodes_[f.self].kind =
            f.sym == S::jsx_opening_element ? Kind::JSXOpeningFragment : Kind::JSXClosingFragment;
        const std::uint32_t parent = parents_[f.self];
        if (parent != kNoNode && nodes_[parent].kind == Kind::JSXElement) nodes_[parent].kind = Kind::JSXFragment;
      }
      break;
    case S::jsx_expression:
      if (f.self != kNoNode && nodes_[f.self].kind == Kind::JSXExpressionContainer &&
          nodes_.size() == f.self + 1 && f.end >= f.start + 2) {
        leaf(Kind::JSXEmptyExpression, Field::Expression, Role::None, 0, f.start + 1, f.end - 1);
      }
      break;
    default:
      break;
  }
  if (f.self != kNoNode && f.last_end > nodes_[f.self].start && f.last_end < f.end &&
      nodes_[f.self].end == f.end && f.sym != S::program) {
    // A comment before an automatic semicolon is inside the grammar's node, not in our span.
    nodes_[f.self].end = f.last_end;
  }
  while (f.pending > 0) {
    close();
    --f.pending;
  }
  while (f.opened > 0) {
    close();
    --f.opened;
  }
  if (f.reopened) close();
  // Work for the parent once this child is done.
  if (frames_.size() >= 2) {
    Frame& p = frames_[frames_.size() - 2];
    // `for (const` stays open until its binding (past broken code in between) is done.
    if (p.sym != S::for_in_statement || f.context.field == Field::Id) close_pending(p);
    if ((f.sym == S::template_substitution || f.sym == S::template_type) &&
        (p.sym == S::template_string || p.sym == S::template_literal_type)) {
      p.aux = f.end - 1;
    }
  }
}

bool TreeBuilder::enter_child(TSTreeCursor& cursor) {
  const TSNode node = ts_tree_cursor_current_node(&cursor);
  const TSSymbol symbol = ts_node_symbol(node);
  Frame& p = frames_.back();
  Frame f;
  f.start = ts_node_start_byte(node);
  f.end = ts_node_end_byte(node);
  if (symbol >= table_.symbol.size()) {
    f.sym = S::ERROR;  // ts_builtin_sym_error
  } else {
    f.sym = table_.symbol[symbol];
  }
  if (f.sym == S::Token) {
    if (f.end > f.start) p.last_end = f.end;
    if (has_errors_ && ts_node_is_missing(node)) errors_.push_back({f.start, f.start});
    const Tok tok = table_.token[symbol];
    if (tok != Tok::None) on_token(p, tok, node);
    return false;
  }
  if (f.sym == S::comment || f.sym == S::html_comment || f.sym == S::hash_bang_line) return false;
  p.last_end = f.end;
  if (has_errors_ && ts_node_is_missing(node)) {
    errors_.push_back({f.start, f.start});
    return false;
  }
  F field = F::None;
  if (reads_field(p.sym)) {
    const TSFieldId field_id = ts_tree_cursor_current_field_id(&cursor);
    if (field_id < table_.field.size()) field = table_.field[field_id];
  }
  f.context = context_for(p, field, f.sym, node);
  if (f.context.mode & kDrop) {
    if (p.sym != S::for_in_statement) close_pending(p);
    return false;
  }
  const bool patch_start = p.sym == S::ambient_declaration && (p.state & 2) && !(p.state & 1);
  const std::uint32_t before = static_cast<std::uint32_t>(nodes_.size());
  frames_.push_back(f);
  bool descend = true;
  enter(frames_.back(), node, descend);
  if (!descend) frames_.back().context.mode |= kDrop;
  if (frames_[frames_.size() - 2].sym == S::class_body && f.sym != S::decorator) {
    Frame& body = frames_[frames_.size() - 2];
    if (body.aux != 0 && nodes_.size() > before && open_.back() == before) adopt_decorators(body.aux, before);
    body.aux = 0;
  }
  if (patch_start && nodes_.size() > before) {
    Frame& ambient = frames_[frames_.size() - 2];
    nodes_[before].start = ambient.start;
    ambient.state &= static_cast<std::uint8_t>(~2);
  }
  return true;
}

// Moves the just opened `member` (the last node) before the closed decorator subtrees at
// [first, member), making them its children: pre-order stays intact.
void TreeBuilder::adopt_decorators(std::uint32_t first, std::uint32_t member) {
  const Node moved = nodes_[member];
  const std::uint32_t moved_parent = parents_[member];
  for (std::uint32_t i = member; i > first; --i) {
    nodes_[i] = nodes_[i - 1];
    nodes_[i].subtree_end += 1;
    const std::uint32_t parent = parents_[i - 1];
    parents_[i] = parent >= first && parent != kNoNode && parent < member ? parent + 1 : first;
  }
  nodes_[first] = moved;
  nodes_[first].start = nodes_[first + 1].start;
  parents_[first] = moved_parent;
  open_.back() = first;
  last_closed_ = kNoNode;
  Frame& f = frames_.back();
  if (f.self == member) f.self = first;
}

void TreeBuilder::mark_using(SyntaxTree& tree, const std::vector<UsingDeclaration>& declarations) {
  // Pre-order keeps starts ascending, as are the declarations': one pass marks them.
  std::size_t next = 0;
  for (Node& node : tree.nodes_) {
    while (next < declarations.size() && declarations[next].start < node.start) ++next;
    if (next == declarations.size()) break;
    if (node.kind == Kind::VariableDeclaration && node.start == declarations[next].start &&
        (node.flags & 7) == flags::kConst) {
      node.flags = static_cast<std::uint8_t>((node.flags & ~7) | declarations[next].keyword);
    }
  }
}

SyntaxTree TreeBuilder::empty() {
  SyntaxTree tree;
  tree.text_ = text_;
  tree.nodes_.push_back(Node{0, static_cast<std::uint32_t>(text_.size()), 1, Kind::Program, Field::None, true,
                             Role::None, 0});
  tree.parents_.push_back(kNoNode);
  tree.error_count_ = 1;
  tree.abandoned_ = true;
  return tree;
}

SyntaxTree TreeBuilder::build(TSNode root) {
  begin(root);
  walk(root, 0, static_cast<std::uint32_t>(text_.size()));
  return finish();
}

void TreeBuilder::begin(TSNode root) {
  // About one node per 10 bytes of code and one per 18 of declarations: reserve for the denser.
  nodes_.reserve(text_.size() / 8 + 16);
  parents_.reserve(text_.size() / 8 + 16);
  open_.reserve(64);
  frames_.reserve(64);
  Frame root_frame;
  root_frame.sym = S::program;
  root_frame.start = 0;
  root_frame.end = static_cast<std::uint32_t>(text_.size());
  frames_.push_back(root_frame);
  bool descend = true;
  enter(frames_.back(), root, descend);
}

void TreeBuilder::walk(TSNode root, std::uint32_t part_start, std::uint32_t part_end) {
  if (ts_node_symbol(root) >= table_.symbol.size() || table_.symbol[ts_node_symbol(root)] == S::ERROR) {
    errors_.push_back({part_start, part_end});
  }
  has_errors_ = ts_node_has_error(root);
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  // Depth-first over the cursor. Every ancestor of the cursor's node has a frame; the node itself
  // has one unless it is a token, a comment or dropped, and is left when the walk moves past it.
  // The root's frame (the Program's) stays open for the next part and finish().
  bool has_frame = true;
  bool down = !(frames_.back().context.mode & kDrop);
  std::uint32_t depth = 0;
  const CancelFlag* const cancel = current_cancel_flag();
  for (std::uint32_t step = 1;; ++step) {
    if (step % 65536 == 0 && cancel_requested(cancel)) {
      ts_tree_cursor_delete(&cursor);
      throw Cancelled();
    }
    if (down && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      has_frame = enter_child(cursor);
      down = has_frame && !(frames_.back().context.mode & kDrop);
      continue;
    }
    for (;;) {
      if (depth == 0) goto done;
      if (has_frame) {
        leave(frames_.back());
        frames_.pop_back();
      }
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        has_frame = enter_child(cursor);
        down = has_frame && !(frames_.back().context.mode & kDrop);
        break;
      }
      ts_tree_cursor_goto_parent(&cursor);
      --depth;
      has_frame = true;
    }
  }
done:
  ts_tree_cursor_delete(&cursor);
}

SyntaxTree TreeBuilder::finish() {
  leave(frames_.back());
  frames_.pop_back();
  while (!open_.empty()) close();
  // A child is its parent's last when their subtrees end together.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const std::uint32_t parent = parents_[i];
    nodes_[i].last_child = parent == kNoNode || nodes_[i].subtree_end == nodes_[parent].subtree_end;
  }
  if (nodes_.capacity() > nodes_.size() + nodes_.size() / 4) nodes_.shrink_to_fit();
  if (parents_.capacity() > parents_.size() + parents_.size() / 4) parents_.shrink_to_fit();
  SyntaxTree tree;
  tree.text_ = text_;
  tree.nodes_ = std::move(nodes_);
  tree.parents_ = std::move(parents_);
  tree.error_count_ = static_cast<std::uint32_t>(errors_.size());
  tree.error_spans_ = std::move(errors_);
  return tree;
}

namespace {

struct ParserHandle {
  TSParser* parser = ts_parser_new();
  ~ParserHandle() { ts_parser_delete(parser); }
};

// The whole text, or only `range` of it (node offsets stay the text's own).
TSTree* parse_raw(std::string_view text, const TSLanguage* language, const TSRange* range = nullptr) {
  thread_local ParserHandle handle;
  ts_parser_set_language(handle.parser, language);
  const std::size_t size = range != nullptr ? range->end_byte - range->start_byte : text.size();
  ts_parser_set_timeout_micros(handle.parser, kParseBudgetBaseMicros + size);
  // A cancelled call's parse ends at the parser's next check, as one that ran out of time.
  ts_parser_set_cancellation_flag(handle.parser, reinterpret_cast<const std::size_t*>(current_cancel_flag()));
  if (range != nullptr) ts_parser_set_included_ranges(handle.parser, range, 1);
  TSTree* tree = ts_parser_parse_string(handle.parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
  if (range != nullptr) ts_parser_set_included_ranges(handle.parser, nullptr, 0);
  if (tree == nullptr) {
    // A parse that ran out of time would otherwise be resumed by the next call.
    ts_parser_reset(handle.parser);
    throw_if_cancelled();
  }
  return tree;
}

// `using` and `await using` declarations. The grammars predate them: they read `using x = f()`
// as an assignment that swallows `using`, `await using y = g()` as an await expression, and break
// on `for (using z of list)`. So when the first parse shows a `using` token that starts a
// statement (or a `for (` head) and is followed on the same line by a binding name, we parse a
// copy of the text in which each such `using` reads `const` and each `await using` reads `const`
// and blanks. The copy has the same length, so every offset holds: its tree is converted over the
// original text (whose identifiers are the same) and the declarations at the rewritten offsets
// get their keyword back. Candidates are tokens of the tree, never text inside a string, comment
// or template; a file without the word `using` costs one search.
bool word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9'); }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class UsingFinder {
 public:
  UsingFinder(std::string_view text, TSNode root, const LanguageTable& table)
      : text_(text), root_(root), table_(table) {}

  std::vector<UsingDeclaration> find() const {
    std::vector<UsingDeclaration> found;
    const std::size_t n = text_.size();
    for (std::size_t pos = text_.find("using"); pos != std::string_view::npos; pos = text_.find("using", pos + 5)) {
      const auto at = static_cast<std::uint32_t>(pos);
      const std::uint32_t end = at + 5;
      if (at > 0 && word_char(text_[at - 1])) continue;
      std::uint32_t name = end;
      while (name < n && blank(text_[name])) ++name;
      if (name == end || name >= n || !word_start(text_[name])) continue;
      std::uint32_t name_end = name;
      while (name_end < n && word_char(text_[name_end])) ++name_end;
      if (!binding_follows(text_.substr(name, name_end - name), name_end)) continue;
      const TSNode token = leaf(at, end);
      if (ts_node_is_null(token)) continue;
      const TSSymbol symbol = ts_node_symbol(token);
      const S s = symbol < table_.symbol.size() ? table_.symbol[symbol] : S::ERROR;
      if (s != S::identifier && s != S::Token) continue;
      UsingDeclaration d{at, end, flags::kUsing};
      TSNode before = previous(at);
      if (!ts_node_is_null(before) && text_of(before) == "await" && !line_break(ts_node_end_byte(before), at)) {
        d.start = ts_node_start_byte(before);
        d.keyword = flags::kAwaitUsing;
        before = previous(d.start);
      }
      if (statement_start(before, d.start)) found.push_back(d);
    }
    return found;
  }

 private:
  // Whether `name` after `using` is a declared name rather than an operator or a type keyword
  // (`using in o`, `using as T`, `class using extends B`, `for (using of items)`).
  bool binding_follows(std::string_view name, std::uint32_t name_end) const {
    static constexpr std::string_view kNotBindings[] = {"in", "instanceof", "as", "satisfies", "is",
                                                        "extends", "implements", "from"};
    for (const std::string_view word : kNotBindings) {
      if (name == word) return false;
    }
    if (name != "of") return true;
    // `using of = x` and `for (using of of xs)` declare `of`.
    std::uint32_t next = name_end;
    while (next < text_.size() && space(text_[next])) ++next;
    if (next >= text_.size()) return false;
    const char c = text_[next];
    if (c == ':' || c == ',' || c == ';') return true;
    if (c == '=') return next + 1 >= text_.size() || (text_[next + 1] != '=' && text_[next + 1] != '>');
    return text_.substr(next, 2) == "of" && (next + 2 >= text_.size() || !word_char(text_[next + 2]));
  }

  // Whether a `using` declaration may start at `start` after the token `before` (null: none).
  bool statement_start(TSNode before, std::uint32_t start) const {
    if (ts_node_is_null(before)) return true;
    const std::string_view t = text_of(before);
    if (t == ";" || t == "{" || t == "}") return true;
    if (t == "(") {
      const TSNode head = previous(ts_node_start_byte(before));
      if (ts_node_is_null(head)) return false;
      const std::string_view h = text_of(head);
      return h == "for" || h == "await";
    }
    // After a line break a statement may end without `;`, unless the token is a keyword that
    // needs what follows (`import`, `export`, `class`, `return`, …).
    return line_break(ts_node_end_byte(before), start) && !t.empty() &&
           (ts_node_is_named(before) || !word_start(t[0]));
  }

  // The token exactly at [start, end), or null.
  TSNode leaf(std::uint32_t start, std::uint32_t end) const {
    const TSNode node = ts_node_descendant_for_byte_range(root_, start, end);
    if (ts_node_start_byte(node) != start || ts_node_end_byte(node) != end || ts_node_child_count(node) != 0) {
      return TSNode{};
    }
    return node;
  }

  // The token before `offset`, past blanks and comments; null at the start of the file.
  TSNode previous(std::uint32_t offset) const {
    for (;;) {
      while (offset > 0 && space(text_[offset - 1])) --offset;
      if (offset == 0) return TSNode{};
      const TSNode node = ts_node_descendant_for_byte_range(root_, offset - 1, offset);
      const TSSymbol symbol = ts_node_symbol(node);
      const S s = symbol < table_.symbol.size() ? table_.symbol[symbol] : S::ERROR;
      if (s != S::comment && s != S::html_comment) return node;
      if (ts_node_start_byte(node) >= offset) return TSNode{};  // no progress: give up
      offset = ts_node_start_byte(node);
    }
  }

  bool line_break(std::uint32_t from, std::uint32_t to) const {
    return text_.substr(from, to - from).find('\n') != std::string_view::npos;
  }
  std::string_view text_of(TSNode node) const {
    const std::uint32_t start = ts_node_start_byte(node);
    return text_.substr(start, ts_node_end_byte(node) - start);
  }

  std::string_view text_;
  TSNode root_;
  const LanguageTable& table_;
};

SyntaxTree convert(std::string_view text, TSTree* ts_tree, const LanguageTable& table) {
  TreeBuilder builder(text, table);
  if (ts_tree == nullptr) return builder.empty();  // the parser gave up: an empty Program, one error
  const std::unique_ptr<TSTree, void (*)(TSTree*)> owned(ts_tree, ts_tree_delete);
  return builder.build(ts_tree_root_node(ts_tree));
}

}  // namespace

SyntaxTree parse(std::string_view text, Language language) {
  const LanguageTable& table = grammar::table_for(language);
  TSTree* ts_tree = parse_raw(text, table.language);
  if (ts_tree == nullptr || text.find("using") == std::string_view::npos) return convert(text, ts_tree, table);
  const std::vector<UsingDeclaration> declarations = UsingFinder(text, ts_tree_root_node(ts_tree), table).find();
  if (declarations.empty()) return convert(text, ts_tree, table);
  ts_tree_delete(ts_tree);
  std::string copy(text);
  for (const UsingDeclaration& d : declarations) {
    copy.replace(d.start, d.end - d.start, d.end - d.start, ' ');
    copy.replace(d.start, 5, "const");
  }
  SyntaxTree tree = convert(text, parse_raw(copy, table.language), table);
  TreeBuilder::mark_using(tree, declarations);
  return tree;
}

SyntaxTree parse_in_parts(std::string_view text, Language language, std::span<const std::uint32_t> starts) {
  const auto size = static_cast<std::uint32_t>(text.size());
  const bool ordered = std::ranges::adjacent_find(starts, std::greater_equal<>()) == starts.end();
  if (starts.empty() || !ordered || starts.front() == 0 || starts.back() >= size) return parse(text, language);
  const LanguageTable& table = grammar::table_for(language);
  TreeBuilder builder(text, table);
  std::uint32_t part_start = 0;
  TSPoint point{0, 0};
  for (std::size_t k = 0; k <= starts.size(); ++k) {
    const std::uint32_t part_end = k < starts.size() ? starts[k] : size;
    TSPoint end_point = point;
    for (std::uint32_t i = part_start; i < part_end; ++i) {
      if (text[i] == '\n') {
        ++end_point.row;
        end_point.column = 0;
      } else {
        ++end_point.column;
      }
    }
    const TSRange range{point, end_point, part_start, part_end};
    TSTree* raw = parse_raw(text, table.language, &range);
    if (raw == nullptr) return TreeBuilder(text, table).empty();  // a part abandoned: the whole is
    const std::unique_ptr<TSTree, void (*)(TSTree*)> owned(raw, ts_tree_delete);
    const TSNode root = ts_tree_root_node(raw);
    // `using` declarations are rewritten and parsed again over the whole text (see parse).
    if (text.substr(part_start, part_end - part_start).find("using") != std::string_view::npos &&
        !UsingFinder(text, root, table).find().empty()) {
      return parse(text, language);
    }
    if (k == 0) builder.begin(root);
    builder.walk(root, part_start, part_end);
    part_start = part_end;
    point = end_point;
  }
  return builder.finish();
}

std::size_t parse_only(std::string_view text, Language language) {
  TSTree* ts_tree = parse_raw(text, grammar::table_for(language).language);
  if (ts_tree == nullptr) return 0;
  const std::size_t count = ts_node_descendant_count(ts_tree_root_node(ts_tree));
  ts_tree_delete(ts_tree);
  return count;
}

}  // namespace talvek::syntax
