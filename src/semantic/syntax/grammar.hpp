// The tree-sitter side of the syntax layer: the grammars' node types, tokens and fields that the
// conversion tells apart, and per-language tables from tree-sitter's ids to them. Included only by
// the files of src/semantic/syntax.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <vector>

#include "semantic/syntax/tree.hpp"

extern "C" {
// Defines small enums for tree-sitter's node types, tokens and fields, and the per-language tables
// that map numeric ids to them. Three macro lists are the single source: each expands here into an
// enum and again in grammar.cpp into the names matched against a grammar, so both sides stay in
// step. To classify a node, take a table from table_for, look up the node's symbol id, and consult
// the token vector when the answer is S::Token. A name that a grammar lacks simply does not occur
// in its table.
const TSLanguage* tree_sitter_typescript(void);
// C linkage keeps the names unmangled, as the generated C parsers define them; all three must be
// linked in, since table_for calls each one.
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_javascript(void);
}

namespace talvek::syntax::grammar {

// The tree-sitter node types we tell apart (named nodes of the three grammars).
#define TALVEK_TS_SYMBOLS(X, Y)                                                                     \
  X(program) X(ERROR) X(identifier) X(property_identifier) X(private_property_identifier)       \
  X(type_identifier) X(shorthand_property_identifier) X(shorthand_property_identifier_pattern)  \
  X(statement_identifier) Y(this_, "this") X(super) X(undefined) Y(import_, "import")    \
  X(number) X(string)            \
  X(regex) Y(true_, "true") Y(false_, "false") X(null) X(template_string) X(template_substitution)                 \
  X(template_literal_type) X(template_type) X(expression_statement) X(statement_block)          \
  X(empty_statement) X(debugger_statement) X(with_statement) X(return_statement)                \
  X(throw_statement) X(labeled_statement) X(break_statement) X(continue_statement)              \
  X(if_statement) X(else_clause) X(switch_statement) X(switch_body) X(switch_case)              \
  X(switch_default) X(try_statement) X(catch_clause) X(finally_clause) X(while_statement)       \
  X(do_statement) X(for_statement) X(for_in_statement) X(lexical_declaration)                   \
  X(variable_declaration) X(variable_declarator) X(function_declaration)                        \
  X(generator_function_declaration) X(function_signature) X(function_expression)                \
  X(generator_function) X(arrow_function) X(formal_parameters) X(required_parameter)            \
  X(optional_parameter) X(class_declaration) X(abstract_class_declaration) Y(class_, "class")             \
  X(class_heritage) X(extends_clause) X(implements_clause) X(class_body) X(method_definition)   \
  X(method_signature) X(abstract_method_signature) X(public_field_definition)                   \
  X(field_definition) X(class_static_block) X(decorator) X(index_signature)                     \
  X(mapped_type_clause) X(object_type) X(interface_body) X(property_signature)                  \
  X(call_signature) X(construct_signature) X(interface_declaration) X(extends_type_clause)      \
  X(type_alias_declaration) X(enum_declaration) X(enum_body) X(enum_assignment)                 \
  X(internal_module) Y(module_, "module") X(ambient_declaration) X(import_statement) X(import_clause)      \
  X(namespace_import) X(named_imports) X(import_specifier) X(import_require_clause)             \
  X(import_attribute) X(import_alias) X(export_statement) X(export_clause) X(export_specifier)  \
  X(namespace_export) X(parenthesized_expression) X(array) X(object) X(pair) X(array_pattern)  \
  X(object_pattern) X(pair_pattern) X(object_assignment_pattern) X(assignment_pattern)          \
  X(rest_pattern) X(spread_element) X(computed_property_name) X(unary_expression)               \
  X(update_expression) X(await_expression) X(yield_expression) X(binary_expression)             \
  X(assignment_expression) X(augmented_assignment_expression) X(member_expression)              \
  X(subscript_expression) X(ternary_expression) X(call_expression) X(arguments)                 \
  X(new_expression) X(sequence_expression) X(meta_property) X(as_expression)                    \
  X(satisfies_expression) X(type_assertion) X(non_null_expression) X(instantiation_expression)  \
  X(optional_chain) X(jsx_element) X(jsx_opening_element) X(jsx_closing_element)                \
  X(jsx_self_closing_element) X(jsx_namespace_name) X(jsx_attribute) X(jsx_expression)          \
  X(jsx_text) X(type_annotation) X(opting_type_annotation) X(omitting_type_annotation)          \
  X(adding_type_annotation) X(type_predicate_annotation) X(asserts_annotation)                  \
  X(predefined_type) X(this_type) X(existential_type) X(generic_type)                           \
  X(nested_type_identifier) X(nested_identifier) X(type_arguments) X(type_parameters)           \
  X(type_parameter) X(constraint) X(default_type) X(type_query) X(index_type_query)             \
  X(readonly_type) X(lookup_type) X(array_type) X(tuple_type) X(optional_type) X(rest_type)     \
  X(union_type) X(intersection_type) X(function_type) X(constructor_type) X(conditional_type)   \
  X(infer_type) X(parenthesized_type) X(literal_type) X(type_predicate) X(asserts)              \
  X(flow_maybe_type) X(accessibility_modifier) X(override_modifier) X(comment)                  \
  X(hash_bang_line) X(html_comment) X(string_fragment) X(escape_sequence) X(regex_pattern)      \
  X(regex_flags) X(html_character_reference)

// The one-byte type holds 256 values, Unknown and Token included, and a list that outgrows it does
// not compile. That also keeps the casts to and from a byte in grammar.cpp lossless. Values follow
// list order, so `program` is 2 and inserting an entry shifts the ones after it.
enum class S : std::uint8_t {
  // As the fill value of the symbol vector, it also stands for an id that has no name.
  Unknown,  // a named node we do not know: folded
  Token,    // an anonymous node
// An X entry uses one word as both the enumerator and the node type's name, so it must match the
// grammar's spelling exactly.
#define TALVEK_TS_SYMBOL_ENUM(name) name,
// A Y entry is for a name that cannot serve as the enumerator as it stands: `class` gives class_
// here, while grammar.cpp matches the text `class`.
#define TALVEK_TS_SYMBOL_ENUM2(name, text) name,
  TALVEK_TS_SYMBOLS(TALVEK_TS_SYMBOL_ENUM, TALVEK_TS_SYMBOL_ENUM2)
#undef TALVEK_TS_SYMBOL_ENUM
#undef TALVEK_TS_SYMBOL_ENUM2
};

// The anonymous tokens that change what we emit.
#define TALVEK_TS_TOKENS(X)                                                                       \
  X(async, "async") X(star, "*") X(static_, "static") X(get, "get") X(set, "set")                \
  X(default_, "default") X(type, "type") X(typeof_, "typeof") X(const_, "const") X(let, "let")  \
  X(var, "var") X(using_, "using") X(of, "of") X(await_, "await") X(assign, "=") X(as, "as")     \
  X(require, "require") X(global, "global") X(abstract, "abstract") X(accessor, "accessor")      \
  X(namespace_, "namespace") X(module_, "module") X(and_, "&&") X(or_, "||") X(nullish, "??")    \
  X(readonly, "readonly") X(optional_chain, "?.") X(semicolon, ";") X(comma, ",")

// None covers both named nodes and tokens outside the list: `(` is S::Token with Tok::None.
// Enumerators such as optional_chain and module_ also occur in S, which works because the enums
// are scoped.
enum class Tok : std::uint8_t {
  None,
#define TALVEK_TS_TOKEN_ENUM(name, text) name,
  TALVEK_TS_TOKENS(TALVEK_TS_TOKEN_ENUM)
#undef TALVEK_TS_TOKEN_ENUM
};

// The tree-sitter field names we look at.
#define TALVEK_TS_FIELDS(X)                                                                       \
  X(alias) X(alternative) X(argument) X(arguments) X(body) X(condition) X(consequence)           \
  X(constraint) X(constructor) X(declaration) X(decorator) X(finalizer) X(function) X(handler)  \
  X(increment) X(index) X(index_type) X(initializer) X(key) X(kind) X(label) X(left) X(module)  \
  X(name) X(object) X(open_tag) X(close_tag) X(operator_) X(optional_chain) X(parameter)        \
  X(parameters) X(pattern) X(property) X(return_type) X(right) X(source) X(type)                \
  X(type_arguments) X(type_parameters) X(value) X(attribute) X(member)

enum class F : std::uint8_t {
  None,
// The enumerator is also the field's name in the grammar, except operator_, which ts_field_name
// maps to `operator`; another name with an underscore added needs the same treatment there.
#define TALVEK_TS_FIELD_ENUM(name) name,
  TALVEK_TS_FIELDS(TALVEK_TS_FIELD_ENUM)
#undef TALVEK_TS_FIELD_ENUM
};

// Per language: tree-sitter symbol id → our symbol or token, field id → our field. Built once.
struct LanguageTable {
  const TSLanguage* language = nullptr;
  // Indexed by symbol id, with one slot for each id below ts_language_symbol_count. Tree-sitter's
  // built-in error symbol is the highest 16-bit id and lies outside, so it must be handled before
  // indexing.
  std::vector<S> symbol;
  // Same length and index as symbol; a slot differs from Tok::None only where symbol holds
  // S::Token.
  std::vector<Tok> token;
  // One longer than the field count, so an id is used directly as the index and 0, tree-sitter's
  // value for no field, gives F::None.
  std::vector<F> field;
};

// The table of a language, built on first use (thread-safe).
const LanguageTable& table_for(Language language);

}  // namespace talvek::syntax::grammar
