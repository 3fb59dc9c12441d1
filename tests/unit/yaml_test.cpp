/*
 * Checks the YAML reader by turning its results into text and comparing that with literal
 * expectations. Most cases are table rows that run through dump_stream, which folds a parsed
 * stream or its error into one string, so a row can expect either outcome. Cases about node
 * positions, scalar types and lookups walk the parsed nodes directly. The tests share no state, so
 * they can run in any order.
 */
#include "support/yaml.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvek {
namespace {

// The documents of a stream, dumped and separated by " --- ", or the error.
std::string dump_stream(std::string_view text, std::size_t alias_node_limit = kYamlAliasNodeLimit) {
  TextResult<std::vector<YamlNode>> documents = parse_yaml_documents(text, alias_node_limit);
  if (!documents) return "error: " + documents.error();
  std::string out;
  // The separator goes in only once `out` holds text. A null document still dumps as `()`, so it
  // stays visible, while a stream without documents gives an empty string.
  for (const YamlNode& document : *documents) out += (out.empty() ? "" : " --- ") + document.dump();
  return out;
}

// The rows also pin what the tree keeps as written: duplicate keys stay in order, `<<` is an
// ordinary key and is not merged, and an empty value (`()`) differs from `~`. Quoted and block
// scalars dump in double quotes, but keys dump bare even when they were quoted.
TEST(YamlParseTest, DocumentsBecomeTrees) {
  // The byte-order mark is a literal of its own because `a` is a hex digit and would otherwise be
  // read as part of the `\xBF` escape. The expected text for the `k\tx` key holds a real tab, so
  // an editor that turns tabs into spaces breaks that row.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a: 1\nb: two\n", "{a: 1, b: two}"},
      {"packages:\n  - 'apps/*'\n  - \"libs/**\"   # libraries\n  - tools\n", R"({packages: ["apps/*", "libs/**", tools]})"},
      {"a:\nb: ~\nc: null\n", "{a: (), b: ~, c: null}"},
      {"- [1, {x: y}]\n- {}\n- []\n", "[[1, {x: y}], {}, []]"},
      {"'quoted key': v\n\"k\\tx\": \"a\\nb\"\n", R"({quoted key: v, k	x: "a\nb"})"},
      {"lit: |\n  one\n  two\nfold: >-\n  one\n  two\n", R"({lit: "one\ntwo\n", fold: "one two"})"},
      {"a: !!str 5\nb: !!null ''\nc: !custom x\n", R"({a: !!str 5, b: !!null "", c: !<!custom> x})"},
      {"? complex\n: value\n", "{complex: value}"},
      {"a: 1\na: 2\n", "{a: 1, a: 2}"},
      {"<<: {a: 1}\n", "{<<: {a: 1}}"},
      {"/a@1.0.0:\n  resolution: {integrity: sha512-x==}\n  dev: false\n",
       "{/a@1.0.0: {resolution: {integrity: sha512-x==}, dev: false}}"},
      {"\xEF\xBB\xBF" "a: b\n", "{a: b}"},  // a byte-order mark
  };
  for (const auto& [text, dump] : cases) EXPECT_EQ(dump_stream(text), dump) << text;
}

// A comment alone makes no document, but a bare `---` starts one whose root is null. `...` ends a
// document without starting another.
TEST(YamlParseTest, StreamsHoldZeroOrMoreDocuments) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", ""},
      {"# only a comment\n", ""},
      {"---\n", "()"},
      {"--- a\n--- b\n...\n", "a --- b"},
      {"lockfileVersion: '9.0'\n---\nimporters: {}\n", R"({lockfileVersion: "9.0"} --- {importers: {}})"},
  };
  for (const auto& [text, dump] : cases) EXPECT_EQ(dump_stream(text), dump) << text;
  // dump_stream gives an empty string here too, so the vector itself is checked to show that an
  // empty stream is a success with zero documents.
  TextResult<std::vector<YamlNode>> empty = parse_yaml_documents("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// An anchor becomes known only when its node is complete, so `*x` inside its own `&x [...]` is an
// unknown anchor and no cycle can form. An alias may stand as a mapping key if it names a scalar;
// one that names a sequence is rejected at the position of the alias, not of the anchor.
TEST(YamlParseTest, AliasesCopyTheirAnchoredNode) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"base: &b {x: 1}\nuse: *b\n", "{base: {x: 1}, use: {x: 1}}"},
      {"- &s text\n- *s\n- [*s, *s]\n", "[text, text, [text, text]]"},
      {"&k key: value\n*k : again\n", "{key: value, key: again}"},
      {"a: &x 1\nb: &x 2\nc: *x\n", "{a: 1, b: 2, c: 2}"},  // the latest definition wins
      {"a: &x [1]\n--- *x\n", "error: unknown anchor `x` at line 2 column 5"},  // anchors end with their document
      {"a: &x [1, *x]\n", "error: unknown anchor `x` at line 1 column 11"},
      {"a: &x [k]\n*x : v\n", "error: unsupported non-scalar mapping key at line 2 column 1"},
  };
  for (const auto& [text, dump] : cases) EXPECT_EQ(dump_stream(text), dump) << text;
}

TEST(YamlParseTest, AliasExpansionStopsAtTheNodeLimit) {
  // The anchor keeps a copy of three nodes and every alias copies three more.
  const char* text = "a: &x [1, 2]\nb: *x\nc: *x\n";
  // The sequence and its two items are three nodes, so the count is 3 + 3 + 3 = 9. The limit is
  // inclusive: exactly 9 still passes.
  EXPECT_EQ(dump_stream(text, 9), "{a: [1, 2], b: [1, 2], c: [1, 2]}");
  // With a limit of 8 the first alias brings the count to 6 and the second would make it 9, so the
  // error points at the second `*x`.
  EXPECT_EQ(dump_stream(text, 8), "error: too many nodes from alias expansion (more than 8) at line 3 column 4");

  // Ten levels, each naming the one below ten times, would expand to 10^10 scalars from a few
  // hundred bytes of text. A copy of `l4` is 111111 nodes, so the count passes a million within
  // the ten aliases of `l5`.
  std::string bomb = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level < 10; ++level) {
    bomb += fmt::format("l{0}: &l{0} [", level);
    // Level 1 becomes `l1: &l1 [*l0, *l0, ...]`. Levels are written in rising order because an
    // alias needs its anchor defined earlier in the text.
    for (int i = 0; i < 10; ++i) bomb += fmt::format("{}*l{}", i != 0 ? ", " : "", level - 1);
    bomb += "]\n";
  }
  const std::string result = dump_stream(bomb);
  // The position is cut off so that only the limit is pinned. If the result has no " at line",
  // find returns npos, substr keeps the whole string and the comparison shows it in full.
  EXPECT_EQ(result.substr(0, result.find(" at line")), "error: too many nodes from alias expansion (more than 1000000)");
}

// Lines and columns count from 1. Where the parser reports a context, it follows after "while"
// with a position of its own, often where the enclosing construct began.
TEST(YamlParseTest, ErrorsCarryTheProblemAndItsPosition) {
  // The pairs hold std::string because the last input is built at run time. Its 2000 brackets show
  // that 1024 levels are accepted and the 1025th bracket is the one reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a:\n  - b\n c: d\n", "did not find expected key at line 3 column 2, while parsing a block mapping at line 1 column 1"},
      {"a: [1\n", "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 4"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a: \"\\q\"\n", "found unknown escape character at line 1 column 5, while parsing a quoted scalar at line 1 column 4"},
      {"\t- a\n", "found character that cannot start any token at line 1 column 1, while scanning for the next token at line 1 column 1"},
      {"a: 1\nb\xFF: 2\n", "invalid leading UTF-8 octet at line 2 column 2"},
      {"{a: 1, [x]: 2}\n", "unsupported non-scalar mapping key at line 1 column 8"},
      {"? {a: 1}\n: v\n", "unsupported non-scalar mapping key at line 1 column 3"},
      {"*missing\n", "unknown anchor `missing` at line 1 column 1"},
      {std::string(2000, '['), "nesting deeper than 1024 levels at line 1 column 1025"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(dump_stream(text), "error: " + message) << text;
}

TEST(YamlParseTest, NodesKnowWhereTheyStart) {
  TextResult<std::vector<YamlNode>> documents = parse_yaml_documents("top:\n  - x\n  - {k: v}\n");
  ASSERT_TRUE(documents);
  const YamlNode* list = documents->front().find("top");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 2U);
  // A block sequence starts at its first dash, not at the key `top` that holds it.
  EXPECT_EQ(std::pair(list->line, list->column), std::pair(2U, 3U));
  EXPECT_EQ(std::pair(list->items[1].line, list->items[1].column), std::pair(3U, 5U));
  // find returns the value, so this is the position of `v` at column 9 and not of `k` at column 6.
  EXPECT_EQ(std::pair(list->items[1].find("k")->line, list->items[1].find("k")->column), std::pair(3U, 9U));
}

TEST(YamlNodeTest, NullsAndTypeDescriptions) {
  struct Case {
    const char* value;  // the value of key `v` in a one-entry mapping
    bool null;
    const char* description;
  };
  // Quotes or `!!str` make a string of text that would otherwise be null or a number, and only
  // certain letter cases count as null: `NULL` does, `nULL` does not. Integers are described by
  // value in decimal, so `0x1F` is 16 + 15 = 31 and `0o17` is 8 + 7 = 15. Twenty nines do not fit
  // 64 bits and fall back to floating point, which rounds them to 10^20.
  const std::vector<Case> cases = {
      {"", true, "null"},
      {"~", true, "null"},
      {"null", true, "null"},
      {"NULL", true, "null"},
      {"!!null x", true, "null"},
      {"'null'", false, R"(string "null")"},
      {"!!str null", false, R"(string "null")"},
      {"nULL", false, R"(string "nULL")"},
      {"true", false, "boolean `true`"},
      {"FALSE", false, "boolean `false`"},
      {"yes", false, R"(string "yes")"},  // YAML 1.1 booleans are strings in the core schema
      {"5", false, "integer `5`"},
      {"-12", false, "integer `-12`"},
      {"+7", false, "integer `7`"},
      {"0x1F", false, "integer `31`"},
      {"0o17", false, "integer `15`"},
      {"'5'", false, R"(string "5")"},
      {"1.5", false, "floating point `1.5`"},
      {"1e3", false, "floating point `1000.0`"},
      {".5", false, "floating point `0.5`"},
      {"-.inf", false, "floating point `-inf`"},
      {".nan", false, "floating point `NaN`"},
      {"99999999999999999999", false, "floating point `100000000000000000000.0`"},
      {"1.2.3", false, R"(string "1.2.3")"},
      {"\"a\\\"b\"", false, R"(string "a\"b")"},
      {"[1]", false, "sequence"},
      {"{a: 1}", false, "map"},
  };
  for (const Case& c : cases) {
    // The value is wrapped in a mapping because this parser rejects any other root. An empty
    // `value` leaves `v:` with nothing after it, which is the null case.
    TextResult<YamlNode> document = parse_yaml_single_mapping(std::string("v: ") + c.value + "\n");
    ASSERT_TRUE(document) << c.value << ": " << document.error();
    const YamlNode* value = document->find("v");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->is_null(), c.null) << c.value;
    EXPECT_EQ(value->type_description(), c.description) << c.value;
  }
}

TEST(YamlNodeTest, FindAndStringReaders) {
  TextResult<YamlNode> document = parse_yaml_single_mapping(
      "k: first\nk: second\nlist: [a, 5, 'b']\nnull_item: [a, ~]\nnested: [[a]]\nnone:\ntext: x\n");
  ASSERT_TRUE(document);
  // Both `k` entries stay in the tree; find returns the first.
  EXPECT_EQ(document->find("k")->text, "first");
  EXPECT_EQ(document->find("absent"), nullptr);
  EXPECT_EQ(document->find("list")->find("a"), nullptr);  // not a mapping

  // `key` must be present in the document, since the result of find is dereferenced directly.
  const auto strings = [&](const char* key) -> std::string {
    TextResult<std::vector<std::string>> items = yaml_string_sequence(*document->find(key));
    if (!items) return "error: " + items.error();
    std::string out;
    for (const std::string& item : *items) out += (out.empty() ? "" : ",") + item;
    return out;
  };
  // The plain `5` is read as its text, although type_description would call it an integer.
  EXPECT_EQ(strings("list"), "a,5,b");
  // One unsuitable item fails the whole sequence, and the items before it are not returned.
  EXPECT_EQ(strings("null_item"), "error: invalid type: null, expected a string");
  EXPECT_EQ(strings("nested"), "error: invalid type: sequence, expected a string");
  // A key without a value is null and is not taken as an empty list.
  EXPECT_EQ(strings("none"), "error: invalid type: null, expected a sequence");
  EXPECT_EQ(strings("text"), R"(error: invalid type: string "x", expected a sequence)");
}

// The last row shows that a parser error passes through unchanged. An empty stream and a lone
// `---` fail differently: the first has no document, the second has one whose root is null.
TEST(YamlSingleMappingTest, RejectsAnythingButOneMapping) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "expected a YAML document, found an empty stream"},
      {"# nothing\n", "expected a YAML document, found an empty stream"},
      {"a: 1\n---\nb: 2\n", "expected a single YAML document, found 2"},
      {"- a\n- b\n", "invalid type: sequence, expected a map"},
      {"---\n", "invalid type: null, expected a map"},
      {"packages\n", R"(invalid type: string "packages", expected a map)"},
      {"a: [\n", "did not find expected node content at line 2 column 1, while parsing a flow node at line 2 column 1"},
  };
  for (const auto& [text, message] : cases) {
    TextResult<YamlNode> document = parse_yaml_single_mapping(text);
    ASSERT_FALSE(document) << text;
    EXPECT_EQ(document.error(), message) << text;
  }
  TextResult<YamlNode> document = parse_yaml_single_mapping("packages: []\n");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->dump(), "{packages: []}");
}

}  // namespace
}  // namespace talvek
