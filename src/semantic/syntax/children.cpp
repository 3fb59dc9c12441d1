// What the children of each tree-sitter node become: their field, the role of an identifier,
// the context bits they pass on; and what the anonymous tokens of a node change.
#include <cstdint>
#include <string_view>

#include "semantic/syntax/builder.hpp"

namespace talvek::syntax {

namespace {

bool is_type_annotation(S sym) {
  return sym == S::type_annotation || sym == S::opting_type_annotation ||
         sym == S::omitting_type_annotation || sym == S::adding_type_annotation ||
         sym == S::type_predicate_annotation || sym == S::asserts_annotation;
}

}  // namespace

bool reads_field(S sym) {
  switch (sym) {
    case S::abstract_class_declaration:
    case S::abstract_method_signature:
    case S::arrow_function:
    case S::assignment_expression:
    case S::assignment_pattern:
    case S::augmented_assignment_expression:
    case S::binary_expression:
    case S::call_expression:
    case S::call_signature:
    case S::catch_clause:
    case S::class_:
    case S::class_declaration:
    case S::conditional_type:
    case S::construct_signature:
    case S::constructor_type:
    case S::do_statement:
    case S::enum_assignment:
    case S::enum_declaration:
    case S::export_specifier:
    case S::export_statement:
    case S::extends_clause:
    case S::field_definition:
    case S::for_in_statement:
    case S::for_statement:
    case S::function_declaration:
    case S::function_expression:
    case S::function_signature:
    case S::function_type:
    case S::generator_function:
    case S::generator_function_declaration:
    case S::generic_type:
    case S::if_statement:
    case S::import_require_clause:
    case S::import_specifier:
    case S::import_statement:
    case S::index_signature:
    case S::instantiation_expression:
    case S::interface_declaration:
    case S::internal_module:
    case S::jsx_closing_element:
    case S::jsx_element:
    case S::jsx_opening_element:
    case S::jsx_self_closing_element:
    case S::labeled_statement:
    case S::mapped_type_clause:
    case S::member_expression:
    case S::method_definition:
    case S::method_signature:
    case S::module_:
    case S::nested_identifier:
    case S::nested_type_identifier:
    case S::new_expression:
    case S::object_assignment_pattern:
    case S::optional_parameter:
    case S::pair:
    case S::pair_pattern:
    case S::property_signature:
    case S::public_field_definition:
    case S::required_parameter:
    case S::subscript_expression:
    case S::switch_case:
    case S::switch_default:
    case S::switch_statement:
    case S::ternary_expression:
    case S::try_statement:
    case S::type_alias_declaration:
    case S::type_parameter:
    case S::type_predicate:
    case S::variable_declarator:
    case S::while_statement:
    case S::with_statement:
      return true;
    default:
      return false;
  }
}


// What child `sym` (in tree-sitter field `field`) of the node of frame `p` becomes. May also open
// synthesized nodes owned by `p` that the child goes into.
Context TreeBuilder::context_for(Frame& p, F field, S sym, TSNode node) {
  Context c;
  const Role inherited = p.context.role;
  switch (p.sym) {
    case S::program:
    case S::statement_block:
    case S::class_static_block:
    case S::labeled_statement:
      if (p.sym == S::labeled_statement && field == F::label) {
        c.field = Field::Label;
        c.role = Role::Label;
      } else {
        c.field = Field::Body;
        if (p.sym == S::class_static_block) c.mode = kFold;
      }
      break;
    case S::ERROR:
    case S::Unknown:
    case S::flow_maybe_type:
      c = p.context;
      c.mode &= kInClass | kNameSlot;
      break;
    case S::expression_statement:
    case S::decorator:
    case S::non_null_expression:
    case S::parenthesized_expression:
      c.field = (p.context.mode & kFold) ? p.context.field : Field::Expression;
      c.role = p.sym == S::parenthesized_expression ? inherited : Role::None;
      break;
    case S::with_statement:
      c.field = field == F::object ? Field::Object : Field::Body;
      if (field == F::object) c.mode = kFold;
      break;
    case S::return_statement:
    case S::throw_statement:
    case S::unary_expression:
    case S::update_expression:
    case S::await_expression:
    case S::yield_expression:
    case S::spread_element:
      c.field = Field::Argument;
      break;
    case S::rest_pattern:
      c.field = Field::Argument;
      c.role = inherited;
      break;
    case S::break_statement:
    case S::continue_statement:
      c.field = Field::Label;
      c.role = Role::Label;
      break;
    case S::if_statement:
      if (field == F::condition) {
        c.field = Field::Test;
        c.mode = kFold;
      } else if (field == F::consequence) {
        c.field = Field::Consequent;
      } else {
        c.field = Field::Alternate;
      }
      break;
    case S::else_clause:
    case S::finally_clause:
    case S::template_substitution:
    case S::template_type:
    case S::constraint:
    case S::default_type:
    case S::import_clause:
    case S::class_heritage:
    case S::switch_body:
    case S::named_imports:
    case S::export_clause:
    case S::import_attribute:
      c.field = p.context.field;
      if (p.sym == S::finally_clause) c.field = Field::Finalizer;
      if (p.sym == S::template_substitution) c.field = Field::Expressions;
      if (p.sym == S::template_type) c.field = Field::Types;
      if (p.sym == S::switch_body) c.field = Field::Cases;
      if (p.sym == S::named_imports || p.sym == S::export_clause) c.field = Field::Specifiers;
      if (p.sym == S::class_heritage) c.field = Field::SuperClass;  // JavaScript: `extends x`
      if (p.sym == S::import_attribute) c.mode = kFold | kAttribute;
      if (p.sym == S::import_clause) {
        c.field = Field::Specifiers;
        if (sym == S::identifier) {
          open(Kind::ImportDefaultSpecifier, Field::Specifiers, Role::None, 0,
               ts_node_start_byte(node), ts_node_end_byte(node));
          ++p.pending;
          c.field = Field::Local;
          c.role = Role::Binding;
        }
      }
      break;
    case S::switch_statement:
      if (field == F::value) {
        c.field = Field::Discriminant;
        c.mode = kFold;
      } else {
        c.field = Field::Cases;
      }
      break;
    case S::switch_case:
    case S::switch_default:
      c.field = field == F::value ? Field::Test : Field::Consequent;
      break;
    case S::try_statement:
      c.field = field == F::body ? Field::Block : field == F::handler ? Field::Handler : Field::Finalizer;
      break;
    case S::catch_clause:
      if (field == F::parameter) {
        c.field = Field::Param;
        c.role = Role::Binding;
      } else if (field == F::type) {
        c.field = Field::TypeAnnotation;
        c.mode = kAttach;
      } else {
        c.field = Field::Body;
      }
      break;
    case S::while_statement:
    case S::do_statement:
      if (field == F::condition) {
        c.field = Field::Test;
        c.mode = kFold;
      } else {
        c.field = Field::Body;
      }
      break;
    case S::for_statement:
      if (field == F::initializer) c.field = Field::Init;
      else if (field == F::condition) c.field = Field::Test;
      else if (field == F::increment) c.field = Field::Update;
      else c.field = Field::Body;
      if (sym == S::empty_statement && field != F::body) c.mode = kDrop;
      if (sym == S::expression_statement && field != F::body) c.mode = kFold;
      break;
    case S::for_in_statement:
      if (field == F::left) {
        if (p.state & 1) {  // `for (const x of …)`: x is a VariableDeclarator's id
          open(Kind::VariableDeclarator, Field::Declarations, Role::None, 0, ts_node_start_byte(node),
               ts_node_end_byte(node));
          ++p.pending;
          nodes_[open_[open_.size() - 2]].end = ts_node_end_byte(node);
          c.field = Field::Id;
          c.role = Role::Binding;
        } else {
          c.field = Field::Left;
          c.role = Role::Reference;
        }
      } else if (field == F::right) {
        c.field = Field::Right;
      } else if (field == F::value) {
        c.field = Field::Init;
      } else {
        c.field = Field::Body;
      }
      break;
    case S::lexical_declaration:
    case S::variable_declaration:
      c.field = Field::Declarations;
      break;
    case S::variable_declarator:
      if (field == F::name) {
        c.field = Field::Id;
        c.role = Role::Binding;
      } else if (field == F::type) {
        c.field = Field::TypeAnnotation;
        c.mode = kAttach;
      } else {
        c.field = Field::Init;
      }
      break;
    case S::function_declaration:
    case S::generator_function_declaration:
    case S::function_signature:
    case S::function_expression:
    case S::generator_function:
    case S::arrow_function:
    case S::method_definition:
    case S::method_signature:
    case S::abstract_method_signature:
    case S::call_signature:
    case S::construct_signature:
    case S::function_type:
    case S::constructor_type: {
      const bool method = p.sym == S::method_definition || p.sym == S::abstract_method_signature ||
                          (p.sym == S::method_signature && (p.context.mode & kInClass));
      if (field == F::name) {
        if (p.sym == S::method_definition || p.sym == S::method_signature ||
            p.sym == S::abstract_method_signature) {
          c.field = Field::Key;
          if (sym == S::property_identifier && ts_node_end_byte(node) - ts_node_start_byte(node) == 11 &&
              text_.substr(ts_node_start_byte(node), 11) == "constructor" && method) {
            nodes_[p.self].flags = static_cast<std::uint8_t>((nodes_[p.self].flags & ~3) | flags::kConstructor);
          }
        } else {
          c.field = Field::Id;
          c.role = Role::Binding;
        }
        break;
      }
      if (field == F::decorator) {
        c.field = Field::Decorators;
        break;
      }
      if (method && p.aux == 0 &&
          (field == F::parameters || field == F::type_parameters || field == F::return_type ||
           field == F::body)) {
        // The method's function: from its type parameters or parameters to the method's end.
        open(Kind::FunctionExpression, Field::Value, Role::None, static_cast<std::uint8_t>(p.state),
             ts_node_start_byte(node), p.end);
        ++p.opened;
        p.aux = 1;
      }
      if (field == F::parameters) {
        c.field = Field::Params;
        c.mode = kFold;
      } else if (field == F::parameter) {
        c.field = Field::Params;
        c.role = Role::Binding;
      } else if (field == F::type_parameters) {
        c.field = Field::TypeParameters;
      } else if (field == F::return_type || (field == F::type && (p.sym == S::constructor_type ||
                                                                  p.sym == S::construct_signature))) {
        c.field = Field::ReturnType;
        if (p.sym == S::function_type || p.sym == S::constructor_type) c.mode = kWrapAnnotation;
      } else {
        c.field = Field::Body;
      }
      break;
    }
    case S::formal_parameters:
      c.field = Field::Params;
      c.role = Role::Binding;
      break;
    case S::required_parameter:
    case S::optional_parameter:
      if (field == F::decorator) {
        c.field = Field::Decorators;
      } else if (field == F::pattern || field == F::name) {
        if (p.state & 4) {  // a named tuple member
          c.field = Field::Label;
          c.role = Role::Name;
        } else {
          c.field = (p.state & 2) ? Field::Left : (p.state & 1) ? Field::Parameter : p.context.field;
          c.role = Role::Binding;
          // The default's pattern starts where its binding does (after decorators and modifiers).
          if ((p.state & 2) && p.self != kNoNode && open_.back() + 1 == nodes_.size()) {
            nodes_[open_.back()].start = ts_node_start_byte(node);
          }
        }
      } else if (field == F::type) {
        if (p.state & 4) {
          c.field = Field::ElementType;
          c.mode = kFold;
        } else {
          c.field = Field::TypeAnnotation;
          c.mode = kAttach;
        }
      } else if (field == F::value) {
        c.field = Field::Right;
      } else {
        c.mode = kDrop;
      }
      break;
    case S::class_declaration:
    case S::abstract_class_declaration:
    case S::class_:
      if (field == F::decorator) {
        c.field = Field::Decorators;
      } else if (field == F::name) {
        c.field = Field::Id;
        c.role = Role::Binding;
        c.mode = kNameSlot;
      } else if (field == F::type_parameters) {
        c.field = Field::TypeParameters;
      } else if (field == F::body) {
        c.field = Field::Body;
      } else {
        c.mode = kFold;
      }
      break;
    case S::extends_clause:
      c.field = field == F::type_arguments ? Field::SuperTypeArguments : Field::SuperClass;
      break;
    case S::implements_clause:
    case S::extends_type_clause:
      open(p.sym == S::implements_clause ? Kind::TSClassImplements : Kind::TSInterfaceHeritage,
           p.sym == S::implements_clause ? Field::Implements : Field::Extends, Role::None, 0,
           ts_node_start_byte(node), ts_node_end_byte(node));
      ++p.pending;
      c.field = Field::Expression;
      c.role = Role::Reference;
      c.mode = kNameSlot | kHeritage;
      break;
    case S::class_body:
      c.field = Field::Body;
      c.mode = kInClass;
      if (sym == S::decorator) {
        // A member's decorators come before it: moved into the member once it is opened.
        c.field = Field::Decorators;
        if (p.aux == 0) p.aux = static_cast<std::uint32_t>(nodes_.size());
      }
      break;
    case S::public_field_definition:
    case S::field_definition:
      if (field == F::decorator) c.field = Field::Decorators;
      else if (field == F::name || field == F::property) c.field = Field::Key;
      else if (field == F::type) c.field = Field::TypeAnnotation;
      else if (field == F::value) c.field = Field::Value;
      else c.mode = kDrop;
      break;
    case S::computed_property_name:
      c.field = p.context.field;
      break;
    case S::index_signature:
      if (p.context.mode & kMapped) {
        if (sym == S::mapped_type_clause) c.mode = kFold;
        else if (is_type_annotation(sym)) {
          c.field = Field::TypeAnnotation;
          c.mode = kFold;
        }
      } else if (field == F::name) {
        c.field = Field::Params;
        c.role = Role::Binding;
      } else if (field == F::index_type) {
        c.field = Field::TypeAnnotation;
        c.mode = kAttach | kWrapAnnotation;
      } else {
        c.field = Field::TypeAnnotation;
      }
      break;
    case S::mapped_type_clause:
      if (field == F::name) {
        c.field = Field::Key;
        c.role = Role::Binding;
        c.mode = kNameSlot;
      } else if (field == F::alias) {
        c.field = Field::NameType;
      } else {
        c.field = Field::Constraint;
      }
      break;
    case S::object_type:
      c.field = Field::Members;
      if (p.state & 1) {
        c.field = p.context.field;
        c.mode = kMapped;
      }
      break;
    case S::interface_body:
      c.field = Field::Body;
      break;
    case S::property_signature:
      c.field = field == F::name ? Field::Key : Field::TypeAnnotation;
      if (field != F::name && field != F::type) c.mode = kDrop;
      break;
    case S::interface_declaration:
    case S::type_alias_declaration:
      if (field == F::name) {
        c.field = Field::Id;
        c.role = Role::Binding;
        c.mode = kNameSlot;
      } else if (field == F::type_parameters) {
        c.field = Field::TypeParameters;
      } else if (field == F::body) {
        c.field = Field::Body;
      } else if (field == F::value) {
        c.field = Field::TypeAnnotation;
      } else {
        c.mode = kFold;
      }
      break;
    case S::enum_declaration:
      if (field == F::name) {
        c.field = Field::Id;
        c.role = Role::Binding;
      } else {
        c.field = Field::Body;
      }
      break;
    case S::enum_body:
      c.field = Field::Members;
      if (sym != S::enum_assignment && sym != S::ERROR) {
        open(Kind::TSEnumMember, Field::Members, Role::None, 0, ts_node_start_byte(node),
             ts_node_end_byte(node));
        ++p.pending;
        c.field = Field::Id;
        c.role = Role::Name;
      }
      break;
    case S::enum_assignment:
      c.field = field == F::name ? Field::Id : Field::Init;
      if (field == F::name) c.role = Role::Name;
      break;
    case S::internal_module:
    case S::module_:
      if (field == F::name) {
        c.field = Field::Id;
        c.role = Role::Binding;
        c.mode = kQualified;
      } else {
        c.field = Field::Body;
        c.mode = kModuleBlock;
      }
      break;
    case S::ambient_declaration:
      if (p.state & 1) {  // `declare global { … }`
        c.field = Field::Body;
        c.mode = kModuleBlock;
      } else {
        c = p.context;
        c.mode &= kInClass;
      }
      break;
    case S::import_statement:
      c.field = field == F::source ? Field::Source : Field::Specifiers;
      if (sym == S::import_clause || sym == S::import_require_clause || sym == S::import_attribute) {
        c.mode = kFold;
        if (sym == S::import_require_clause) nodes_[p.self].kind = Kind::TSImportEqualsDeclaration;
        if (sym == S::import_attribute) c.field = Field::Attributes;
      }
      break;
    case S::namespace_import:
      c.field = Field::Local;
      c.role = Role::Binding;
      break;
    case S::import_specifier:
    case S::export_specifier:
      if (field == F::alias) {
        if (p.aux != kNoNode && p.aux != 0) {
          nodes_[p.aux].field = p.sym == S::import_specifier ? Field::Imported : Field::Local;
          if (p.sym == S::import_specifier && nodes_[p.aux].kind == Kind::Identifier) {
            nodes_[p.aux].role = Role::Name;
          }
        }
        c.field = p.sym == S::import_specifier ? Field::Local : Field::Exported;
        c.role = p.sym == S::import_specifier ? Role::Binding : Role::Name;
      } else {
        c.field = Field::Local;
        c.role = p.sym == S::import_specifier ? Role::Binding : Role::Reference;
        p.aux = static_cast<std::uint32_t>(nodes_.size());
      }
      break;
    case S::import_require_clause:
      if (field == F::source) {
        c.field = Field::Expression;
      } else {
        c.field = Field::Id;
        c.role = Role::Binding;
      }
      break;
    case S::import_alias:
      if (p.count == 0) {
        c.field = Field::Id;
        c.role = Role::Binding;
      } else {
        c.field = Field::ModuleReference;
        c.role = Role::Reference;
        c.mode = kQualified;
      }
      break;
    case S::export_statement: {
      const Kind kind = nodes_[p.self].kind;
      if (field == F::decorator) {
        c.field = Field::Decorators;
      } else if (field == F::source) {
        c.field = Field::Source;
        // `export { a } from './m'`: the local names are not references here.
        for (std::uint32_t i = p.self + 1; i < nodes_.size(); ++i) {
          if (nodes_[i].kind == Kind::Identifier) nodes_[i].role = Role::Name;
        }
      } else if (sym == S::export_clause) {
        c.mode = kFold;
      } else if (sym == S::namespace_export) {
        nodes_[p.self].kind = Kind::ExportAllDeclaration;  // `export * as ns from …`
        c.field = Field::Exported;
        c.mode = kFold;
        c.role = Role::Name;
      } else if (kind == Kind::TSExportAssignment) {
        c.field = Field::Expression;
      } else if (kind == Kind::TSNamespaceExportDeclaration) {
        c.field = Field::Id;
        c.role = Role::Name;
      } else {
        c.field = Field::Declaration;
      }
      break;
    }
    case S::namespace_export:
      c.field = Field::Exported;
      c.role = Role::Name;
      break;
    case S::array:
      c.field = Field::Elements;
      break;
    case S::array_pattern:
      c.field = Field::Elements;
      c.role = inherited;
      break;
    case S::object:
      c.field = (p.context.mode & kAttribute) ? Field::Attributes : Field::Properties;
      if (p.context.mode & kAttribute) c.mode = kAttribute;
      break;
    case S::object_pattern:
      c.field = Field::Properties;
      c.role = inherited;
      break;
    case S::pair:
    case S::pair_pattern:
      if (field == F::key) {
        c.field = Field::Key;
      } else {
        c.field = Field::Value;
        if (p.sym == S::pair_pattern) c.role = inherited;
      }
      break;
    case S::object_assignment_pattern:
    case S::assignment_pattern:
      if (field == F::left) {
        c.field = Field::Left;
        c.role = inherited;
        c.mode = kPlainId;
      } else {
        c.field = Field::Right;
      }
      break;
    case S::binary_expression:
      c.field = field == F::left ? Field::Left : Field::Right;
      break;
    case S::assignment_expression:
    case S::augmented_assignment_expression:
      if (field == F::left) {
        c.field = Field::Left;
        c.role = Role::Reference;
      } else {
        c.field = Field::Right;
      }
      break;
    case S::member_expression:
      if (p.context.mode & kQualified) {
        c.field = field == F::object ? Field::Left : Field::Right;
        c.role = field == F::object ? inherited
                                    : (inherited == Role::Binding ? Role::Binding : Role::Name);
        c.mode = kQualified;
      } else if (p.context.mode & kJsxName) {
        c.field = field == F::object ? Field::Object : Field::Property;
        c.role = field == F::object ? Role::Reference : Role::Name;
        c.mode = kJsxName;
      } else if (field == F::optional_chain) {
        c.mode = kDrop;
        nodes_[p.self].flags |= flags::kOptional;
      } else if (field == F::property) {
        c.field = Field::Property;
        if (sym == S::private_property_identifier) nodes_[p.self].kind = Kind::PrivateFieldExpression;
      } else {
        c.field = Field::Object;
      }
      break;
    case S::nested_identifier:
    case S::nested_type_identifier:
      if (field == F::object || field == F::module) {
        c.field = Field::Left;
        c.role = inherited;
        c.mode = kQualified;
      } else {
        c.field = Field::Right;
        c.role = inherited == Role::Binding ? Role::Binding : Role::Name;
        c.mode = kNameSlot;
      }
      break;
    case S::subscript_expression:
      if (field == F::optional_chain) {
        c.mode = kDrop;
        nodes_[p.self].flags |= flags::kOptional;
      } else {
        c.field = field == F::object ? Field::Object : Field::Property;
      }
      break;
    case S::ternary_expression:
    case S::conditional_type:
      if (p.sym == S::conditional_type) {
        c.field = field == F::left ? Field::CheckType
                  : field == F::right ? Field::ExtendsType
                  : field == F::consequence ? Field::TrueType
                                            : Field::FalseType;
      } else {
        c.field = field == F::condition ? Field::Test
                  : field == F::consequence ? Field::Consequent
                                            : Field::Alternate;
      }
      break;
    case S::call_expression:
    case S::new_expression: {
      const Kind kind = nodes_[p.self].kind;
      if (field == F::function || field == F::constructor) {
        if (sym == S::import_) {
          nodes_[p.self].kind = Kind::ImportExpression;
          c.mode = kDrop;
        } else {
          c.field = Field::Callee;
          p.aux = static_cast<std::uint32_t>(nodes_.size());
        }
      } else if (field == F::type_arguments) {
        c.field = Field::TypeArguments;
      } else if (field == F::optional_chain || sym == S::optional_chain) {
        c.mode = kDrop;
        nodes_[p.self].flags |= flags::kOptional;
      } else if (sym == S::template_string) {
        nodes_[p.self].kind = Kind::TaggedTemplateExpression;
        if (p.aux != 0 && p.aux < nodes_.size()) nodes_[p.aux].field = Field::Tag;
        c.field = Field::Quasi;
      } else {
        c.field = kind == Kind::ImportExpression ? Field::Source : Field::Arguments;
        c.mode = kFold;
      }
      break;
    }
    case S::arguments:
      c.field = p.context.field;
      if (c.field == Field::Source) {
        if (p.count > 0) c.field = Field::Options;
      }
      break;
    case S::sequence_expression:
      c.field = Field::Expressions;
      if (sym == S::sequence_expression) c.mode = kFold;
      break;
    case S::as_expression:
    case S::satisfies_expression:
    case S::type_assertion:
      if (sym == S::type_arguments) {
        c.field = Field::TypeAnnotation;
        c.mode = kFold;
      } else if (p.count == 0 && p.sym != S::type_assertion) {
        c.field = Field::Expression;
      } else if (p.sym == S::type_assertion) {
        c.field = Field::Expression;
      } else {
        c.field = Field::TypeAnnotation;
      }
      break;
    case S::instantiation_expression:
      c.field = field == F::type_arguments ? Field::TypeArguments : Field::Expression;
      break;
    case S::jsx_element:
      c.field = field == F::open_tag    ? Field::OpeningElement
                : field == F::close_tag ? Field::ClosingElement
                                        : Field::Children;
      break;
    case S::jsx_opening_element:
    case S::jsx_self_closing_element:
    case S::jsx_closing_element:
      if (field == F::name) {
        c.field = Field::Name;
        c.mode = kJsxName;
        p.state |= 1;
      } else if (field == F::type_arguments) {
        c.field = Field::TypeArguments;
      } else {
        c.field = Field::Attributes;
      }
      break;
    case S::jsx_namespace_name:
      c.field = p.count == 0 ? Field::Namespace : Field::Name;
      c.role = Role::Name;
      c.mode = kJsxName;
      break;
    case S::jsx_attribute:
      if (p.count == 0) {
        c.field = Field::Name;
        c.role = Role::Name;
        c.mode = kJsxName;
      } else {
        c.field = Field::Value;
      }
      break;
    case S::jsx_expression:
      if (sym == S::spread_element) {
        const bool attribute = p.context.field == Field::Attributes;
        nodes_[p.self].kind = attribute ? Kind::JSXSpreadAttribute : Kind::JSXSpreadChild;
        c.field = attribute ? Field::Argument : Field::Expression;
        c.mode = kFold;
      } else {
        c.field = Field::Expression;
      }
      break;
    case S::type_annotation:
    case S::opting_type_annotation:
    case S::omitting_type_annotation:
    case S::adding_type_annotation:
    case S::type_predicate_annotation:
    case S::asserts_annotation:
      c.field = (p.context.mode & kFold) ? p.context.field : Field::TypeAnnotation;
      break;
    case S::generic_type:
      if (field == F::name) {
        c.field = (p.context.mode & kHeritage) ? Field::Expression : Field::TypeName;
        c.role = Role::Reference;
        c.mode = kNameSlot;
      } else {
        c.field = Field::TypeArguments;
      }
      break;
    case S::type_arguments:
    case S::type_parameters:
      c.field = (p.context.mode & kFold) ? p.context.field : Field::Params;
      break;
    case S::type_parameter:
      if (field == F::name) {
        c.field = Field::Name;
        c.role = Role::Binding;
        c.mode = kNameSlot;
      } else if (field == F::constraint) {
        c.field = Field::Constraint;
        c.mode = kFold;
      } else {
        c.field = Field::Default;
        c.mode = kFold;
      }
      break;
    case S::type_query:
      if (sym == S::type_arguments) {
        c.field = Field::TypeArguments;
      } else {
        c.field = Field::ExprName;
        c.role = Role::Reference;
        c.mode = kQualified;
      }
      break;
    case S::index_type_query:
    case S::readonly_type:
    case S::optional_type:
    case S::rest_type:
    case S::parenthesized_type:
      c.field = Field::TypeAnnotation;
      break;
    case S::lookup_type:
      c.field = p.count == 0 ? Field::ObjectType : Field::IndexType;
      break;
    case S::array_type:
      c.field = Field::ElementType;
      break;
    case S::tuple_type:
      c.field = Field::ElementTypes;
      break;
    case S::union_type:
    case S::intersection_type:
      c.field = Field::Types;
      if (sym == p.sym) c.mode = kFold;
      break;
    case S::infer_type:
      if (sym == S::type_identifier && p.count == 0) {
        open(Kind::TSTypeParameter, Field::TypeParameter, Role::None, 0, ts_node_start_byte(node), p.end);
        ++p.opened;
        c.field = Field::Name;
        c.role = Role::Binding;
        c.mode = kNameSlot;
      } else {
        c.field = Field::Constraint;
      }
      break;
    case S::literal_type:
      c.field = Field::Literal;
      if (sym == S::undefined) c.role = Role::Name;
      break;
    case S::template_literal_type:
    case S::template_string:
      c.field = p.sym == S::template_string ? Field::Expressions : Field::Types;
      if (sym == S::template_substitution || sym == S::template_type) {
        const std::uint32_t start = ts_node_start_byte(node);
        leaf(Kind::TemplateElement, Field::Quasis, Role::None, 0, p.aux, start + 2);
        c.mode = kFold;
      } else {
        c.mode = kDrop;
      }
      break;
    case S::type_predicate:
      if (field == F::name) {
        c.field = Field::ParameterName;
        c.role = Role::Reference;
      } else {
        c.field = Field::TypeAnnotation;
        c.mode = kWrapAnnotation;
      }
      break;
    case S::asserts:
      if (sym == S::type_predicate) {
        c.mode = kFold;
      } else {
        c.field = Field::ParameterName;
        c.role = Role::Reference;
      }
      break;
    case S::jsx_text:
    case S::string:
    case S::regex:
    default:
      c.mode = kDrop;
      break;
  }
  // The parentheses of a condition are folded, not whatever else stands there (broken code).
  if ((c.mode & kFold) && sym != S::parenthesized_expression &&
      (p.sym == S::if_statement || p.sym == S::while_statement || p.sym == S::do_statement ||
       p.sym == S::with_statement || p.sym == S::switch_statement)) {
    c.mode &= static_cast<std::uint16_t>(~kFold);
  }
  ++p.count;
  return c;
}

void TreeBuilder::on_token(Frame& p, Tok tok, TSNode node) {
  if ((tok == Tok::semicolon || (tok == Tok::comma && p.sym != S::class_body)) &&
      (p.sym == S::class_body || p.sym == S::object_type || p.sym == S::interface_body)) {
    // A member's `;` (or a type member's `,`) belongs to the member, as in TS-ESTree.
    if (p.self != kNoNode && last_closed_ != kNoNode && parents_[last_closed_] == p.self &&
        nodes_[last_closed_].subtree_end == nodes_.size()) {
      nodes_[last_closed_].end = ts_node_end_byte(node);
    }
    return;
  }
  if (p.self == kNoNode) {
    if (p.sym == S::ambient_declaration && tok == Tok::global) {
      // `declare global { … }`
      Frame& f = p;
      emit(f, Kind::TSModuleDeclaration, f.context.field, Role::None, flags::kGlobal);
      f.state |= 1;
      leaf(Kind::Identifier, Field::Id, Role::Name, 0, ts_node_start_byte(node), ts_node_end_byte(node));
    } else if (p.sym == S::import_require_clause && tok == Tok::require) {
      open(Kind::TSExternalModuleReference, Field::ModuleReference, Role::None, 0,
           ts_node_start_byte(node), p.end);
      ++p.opened;
    }
    return;
  }
  Node& n = nodes_[p.self];
  switch (p.sym) {
    case S::function_declaration:
    case S::generator_function_declaration:
    case S::function_signature:
    case S::function_expression:
    case S::generator_function:
    case S::arrow_function:
      if (tok == Tok::async) n.flags |= flags::kAsync;
      if (tok == Tok::star) n.flags |= flags::kGenerator;
      break;
    case S::method_definition:
    case S::method_signature:
    case S::abstract_method_signature:
      if (p.aux != 0) break;  // inside the signature already
      if (tok == Tok::async) p.state |= flags::kAsync;
      if (tok == Tok::star) p.state |= flags::kGenerator;
      if (tok == Tok::static_) n.flags |= flags::kStatic;
      if (tok == Tok::get) n.flags = static_cast<std::uint8_t>((n.flags & ~3) | flags::kGet);
      if (tok == Tok::set) n.flags = static_cast<std::uint8_t>((n.flags & ~3) | flags::kSet);
      break;
    case S::public_field_definition:
    case S::field_definition:
      if (tok == Tok::static_) n.flags |= flags::kStatic;
      if (tok == Tok::accessor) {
        n.kind = n.kind == Kind::TSAbstractPropertyDefinition ? Kind::TSAbstractAccessorProperty
                                                              : Kind::AccessorProperty;
      }
      if (tok == Tok::abstract) {
        n.kind = n.kind == Kind::AccessorProperty ? Kind::TSAbstractAccessorProperty
                                                  : Kind::TSAbstractPropertyDefinition;
      }
      break;
    case S::index_signature:
      if (tok == Tok::static_) n.flags |= flags::kStatic;
      break;
    case S::lexical_declaration:
      if (tok == Tok::let) n.flags = flags::kLet;
      if (tok == Tok::const_) n.flags = flags::kConst;
      if (tok == Tok::using_) n.flags = (n.flags == flags::kAwaitUsing) ? n.flags : flags::kUsing;
      if (tok == Tok::await_) n.flags = flags::kAwaitUsing;
      break;
    case S::for_in_statement:
      if (tok == Tok::await_) n.flags |= flags::kAwait;
      if (tok == Tok::of) n.kind = Kind::ForOfStatement;
      if ((tok == Tok::const_ || tok == Tok::let || tok == Tok::var) && !(p.state & 1)) {
        const std::uint8_t keyword = tok == Tok::const_ ? flags::kConst : tok == Tok::let ? flags::kLet : flags::kVar;
        open(Kind::VariableDeclaration, Field::Left, Role::None, keyword, ts_node_start_byte(node),
             ts_node_end_byte(node));
        ++p.pending;
        p.state |= 1;
      }
      break;
    case S::yield_expression:
      if (tok == Tok::star) n.flags |= flags::kDelegate;
      break;
    case S::call_expression:
      if (tok == Tok::optional_chain) n.flags |= flags::kOptional;
      break;
    case S::as_expression:
      if (tok == Tok::const_) {
        // `as const`: a reference to the type `const`, as TS-ESTree has it.
        const std::uint32_t start = ts_node_start_byte(node);
        const std::uint32_t end = ts_node_end_byte(node);
        open(Kind::TSTypeReference, Field::TypeAnnotation, Role::None, 0, start, end);
        leaf(Kind::Identifier, Field::TypeName, Role::Name, 0, start, end);
        close();
      }
      break;
    case S::binary_expression:
      if (tok == Tok::and_ || tok == Tok::or_ || tok == Tok::nullish) n.kind = Kind::LogicalExpression;
      break;
    case S::import_statement:
      if (tok == Tok::type || tok == Tok::typeof_) n.flags |= flags::kTypeOnly;
      break;
    case S::import_specifier:
    case S::export_specifier:
      if (tok == Tok::type || tok == Tok::typeof_) n.flags |= flags::kTypeOnly;
      break;
    case S::export_statement:
      if (p.count > 0) break;
      if (tok == Tok::default_) n.kind = Kind::ExportDefaultDeclaration;
      else if (tok == Tok::star) n.kind = Kind::ExportAllDeclaration;
      else if (tok == Tok::assign) n.kind = Kind::TSExportAssignment;
      else if (tok == Tok::namespace_) n.kind = Kind::TSNamespaceExportDeclaration;
      else if (tok == Tok::type) n.flags |= flags::kTypeOnly;
      break;
    default:
      break;
  }
}

}  // namespace talvek::syntax
