// Tables from tree-sitter's symbol and field ids to the grammar enums, built from their names.
#include "semantic/syntax/grammar.hpp"

#include <array>
#include <string_view>

namespace talvek::syntax::grammar {

namespace {

// Builds, for each of three tree-sitter grammars, the lookup vectors that turn numeric ids into S,
// Tok and F values. The names come from the macro lists in grammar.hpp, so an entry added there
// reaches the enum and the matching here together. Names are compared only while the tables are
// built; afterwards table_for hands out references to the finished tables.
struct Names {
  std::string_view name;
  std::uint8_t value;
};

constexpr std::array kSymbolNames = {
#define TALVEK_TS_SYMBOL_NAME(name) Names{#name, static_cast<std::uint8_t>(S::name)},
#define TALVEK_TS_SYMBOL_NAME2(name, text) Names{text, static_cast<std::uint8_t>(S::name)},
    TALVEK_TS_SYMBOLS(TALVEK_TS_SYMBOL_NAME, TALVEK_TS_SYMBOL_NAME2)
#undef TALVEK_TS_SYMBOL_NAME
#undef TALVEK_TS_SYMBOL_NAME2
};
constexpr std::array kTokenNames = {
#define TALVEK_TS_TOKEN_NAME(name, text) Names{text, static_cast<std::uint8_t>(Tok::name)},
    TALVEK_TS_TOKENS(TALVEK_TS_TOKEN_NAME)
#undef TALVEK_TS_TOKEN_NAME
};

// `operator` is a C++ keyword, so its enumerator has an underscore that must come off before
// tree-sitter is asked for the field.
std::string_view ts_field_name(F field) {
  switch (field) {
#define TALVEK_TS_FIELD_CASE(name) \
  case F::name: return std::string_view(#name) == "operator_" ? "operator" : #name;
    TALVEK_TS_FIELDS(TALVEK_TS_FIELD_CASE)
#undef TALVEK_TS_FIELD_CASE
    case F::None: break;
  }
  return {};
}

LanguageTable build_table(const TSLanguage* language) {
  LanguageTable table;
  table.language = language;
  const std::uint32_t count = ts_language_symbol_count(language);
  table.symbol.assign(count, S::Unknown);
  table.token.assign(count, Tok::None);
  for (std::uint32_t id = 0; id < count; ++id) {
    const auto symbol = static_cast<TSSymbol>(id);
    const char* raw = ts_language_symbol_name(language, symbol);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    const TSSymbolType type = ts_language_symbol_type(language, symbol);
    // The type is tested first because one name can serve both sorts: a regular `module` becomes
    // S::module_, an anonymous one S::Token with Tok::module_.
    if (type == TSSymbolTypeRegular) {
      for (const Names& entry : kSymbolNames) {
        if (entry.name == name) table.symbol[id] = static_cast<S>(entry.value);
      }
    } else {
      table.symbol[id] = S::Token;
      for (const Names& entry : kTokenNames) {
        if (entry.name == name) table.token[id] = static_cast<Tok>(entry.value);
      }
    }
  }
  const std::uint32_t field_count = ts_language_field_count(language);
  // Field ids start at 1, hence the extra slot; slot 0 stays F::None.
  table.field.assign(field_count + 1, F::None);
  static constexpr F kFields[] = {
#define TALVEK_TS_FIELD_VALUE(name) F::name,
      TALVEK_TS_FIELDS(TALVEK_TS_FIELD_VALUE)
#undef TALVEK_TS_FIELD_VALUE
  };
  for (const F f : kFields) {
    const std::string_view name = ts_field_name(f);
    const TSFieldId id =
        ts_language_field_id_for_name(language, name.data(), static_cast<std::uint32_t>(name.size()));
    // Id 0 means this grammar has no field of that name.
    if (id != 0 && id <= field_count) table.field[id] = f;
  }
  return table;
}

}  // namespace

const LanguageTable& table_for(Language language) {
  // The first call builds all three tables, whichever language it asks for.
  static const LanguageTable typescript = build_table(tree_sitter_typescript());
  static const LanguageTable tsx = build_table(tree_sitter_tsx());
  static const LanguageTable javascript = build_table(tree_sitter_javascript());
  switch (language) {
    case Language::Tsx: return tsx;
    case Language::JavaScript: return javascript;
    case Language::TypeScript: break;
  }
  return typescript;
}

}  // namespace talvek::syntax::grammar
