/*
 * Pins down the JSON support layer: the wording and position of parse errors, how long parsed
 * elements stay usable, how values are described in type errors, and how fields and duplicate keys
 * are looked up. Most tests are tables whose rows go through JsonDocument::parse; the root object
 * or element of the document then goes to the function under test, and its value or error text is
 * compared with the row. Elements and string views refer to memory that the JsonDocument owns, so
 * the tests keep the document in a variable for as long as they read them.
 */
#include "support/json.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvek {
namespace {

using simdjson::dom::object;

// The messages are compared whole, so a change in wording, in line counting or in column counting
// fails here. Lines and columns count from 1.
TEST(JsonDocumentTest, SyntaxErrorsNameTheProblemAndItsPosition) {
  // Input that ends too early is reported one past its last character: the 7 characters of {"a": 1
  // give column 8. Other errors point at the character that cannot continue the text. In [01] the
  // zero is a complete number, so the 1 in column 3 is the surprise, and a trailing comma is
  // reported at the closing bracket after it. A bad surrogate is the exception: it is reported at
  // the backslash that begins the escape, column 3, even when the fault shows only in the second
  // escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"{\"a\": [1, 2", "EOF while parsing a list at line 1 column 12"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 8"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"[1,\n  ]", "trailing comma at line 2 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a: 1}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\n  \"a\": ,\n}", "expected value at line 2 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[\"a\\x\"]", "invalid escape at line 1 column 5"},
      {"[\"\\u12G4\"]", "invalid escape at line 1 column 7"},
      {"[\"\\ud800\"]", "unpaired surrogate in hex escape at line 1 column 3"},
      {"[\"\\udc00\"]", "unpaired surrogate in hex escape at line 1 column 3"},
      {"[\"\\ud800\\u0041\"]", "unpaired surrogate in hex escape at line 1 column 3"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\xFF\"]", "invalid UTF-8 at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      // One byte-order mark at the start is skipped, and columns count from after it; any other is not JSON.
      {"\xEF\xBB\xBF{", "EOF while parsing an object at line 1 column 2"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
      {"{}\xEF\xBB\xBF", "trailing characters at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) {
    TextResult<JsonDocument> document = JsonDocument::parse(text);
    // ASSERT leaves the test on an unexpected success, because error() has no message to give for
    // a document that parsed.
    ASSERT_FALSE(document) << text;
    EXPECT_EQ(document.error(), message) << text;
  }
}

// Both inputs follow the JSON grammar and fail on a limit instead: 1e400 is beyond the largest
// double, about 1.8e308, and the other text nests 5000 arrays. There is no offending character to
// point at.
TEST(JsonDocumentTest, LimitsWithoutAPositionUseTheParsersMessage) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  for (const std::string& text : {std::string("[1e400]"), deep}) {
    TextResult<JsonDocument> document = JsonDocument::parse(text);
    ASSERT_FALSE(document);
    EXPECT_THAT(document.error(), ::testing::Not(::testing::HasSubstr(" at line "))) << document.error();
    // The matcher above would also accept an empty message, so this line is what requires some
    // text.
    EXPECT_FALSE(document.error().empty());
  }
}

// Covers scalars as the whole document, the four whitespace characters, each short escape, a
// surrogate pair, raw UTF-8, a leading byte-order mark, and 18446744073709551615, which is 2^64 -
// 1 and does not fit a signed 64-bit integer.
TEST(JsonDocumentTest, AcceptsEveryFormOfStrictJson) {
  for (const char* text : {
           "{}", "[]", " \t\r\n{ \"a\" : [ 1 , -2.5e+3 , 0 , 1E-2 ] } \n", "null", "true", "\"x\"", "-0",
           R"(["\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00"])", "\"caf\xC3\xA9\"", "18446744073709551615", "\xEF\xBB\xBF{\"a\": 1}",
       }) {
    TextResult<JsonDocument> document = JsonDocument::parse(text);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a document that parsed.
    EXPECT_TRUE(document) << text << ": " << document.error();
  }
}

TEST(JsonDocumentTest, ElementsOutliveTheInputAndSurviveMoves) {
  // Declared outside the block so that the documents live on after the input string and the parse
  // result are destroyed.
  std::vector<JsonDocument> documents;
  {
    std::string text = R"({"name": "first"})";
    TextResult<JsonDocument> parsed = JsonDocument::parse(text);
    ASSERT_TRUE(parsed);
    // Assigning the same length overwrites the characters where they are, so a document that still
    // pointed into the input would now read x instead of the name.
    text.assign(text.size(), 'x');  // the document keeps its own copy
    JsonDocument moved = std::move(*parsed);
    documents.push_back(std::move(moved));
  }
  for (int i = 0; i < 8; ++i) documents.push_back(*JsonDocument::parse(R"({"name": "other"})"));  // reallocates
  // The root is fetched after the moves. A document that kept pointers to its old location would
  // fail here, and the differing names show that the first document is the one being read.
  TextResult<object> root = json_root_object(documents.front());
  ASSERT_TRUE(root);
  TextResult<std::string_view> name = json_required_string(*root, "name");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "first");
}

// These descriptions end up inside "invalid type" messages. Strings are unescaped by the parser
// and escaped again for display, so a newline in the value does not break the message. Floating
// point values keep a fraction even when whole: 1e20 is written out in full with .0 at the end,
// which tells it apart from an integer.
TEST(JsonTypeDescriptionTest, NamesKindAndValue) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"a": 1})", "map"},
      {"[1]", "sequence"},
      {R"("x")", R"(string "x")"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "null"},
  };
  for (const auto& [text, description] : cases) {
    TextResult<JsonDocument> document = JsonDocument::parse(text);
    ASSERT_TRUE(document) << text;
    EXPECT_EQ(json_type_description(document->root()), description) << text;
  }
  // Shows the description in use: the same word, sequence, appears in the error of a reader that
  // wanted an object.
  EXPECT_EQ(json_root_object(*JsonDocument::parse("[1]")).error(), "invalid type: sequence, expected a map");
}

// Each reader's outcome as one string: "err: ...", "none", or the value.
template <class T>
std::string outcome(const TextResult<T>& result, const std::function<std::string(const T&)>& show) {
  // The "err: " prefix lets one string comparison in the table cover both success and failure.
  return result ? show(*result) : "err: " + result.error();
}

// The quotes keep a string value apart from the bare word none, which stands for an absent
// optional. Nothing inside the string is escaped.
std::string show_string(std::string_view s) { return fmt::format("\"{}\"", s); }
std::string show_optional_string(const std::optional<std::string_view>& s) { return s ? show_string(*s) : "none"; }
std::string show_optional_strings(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "none";
  std::string out = "[";
  for (const std::string& s : *v) {
    // The text starts as a single bracket, so a size above 1 means an element is already there and
    // a comma is due: a and b give ["a","b"]. An empty array gives [], which stays distinct from
    // none.
    if (out.size() > 1) out += ',';
    out += show_string(s);
  }
  return out + "]";
}

TEST(JsonFieldReaderTest, Table) {
  using Reader = std::function<std::string(object)>;
  // The readers below share one signature and look up the key "k", so a table row needs just a
  // reader and a text. The template argument of outcome is spelled out because it cannot be
  // deduced from a function name or a lambda passed as a std::function.
  const Reader required_string = [](object o) {
    return outcome<std::string_view>(json_required_string(o, "k"), show_string);
  };
  const Reader optional_string = [](object o) {
    return outcome<std::optional<std::string_view>>(json_optional_string(o, "k"), show_optional_string);
  };
  const Reader optional_strings = [](object o) {
    return outcome<std::optional<std::vector<std::string>>>(json_optional_string_array(o, "k"), show_optional_strings);
  };
  const Reader optional_bool = [](object o) {
    // Three outcomes are possible, so an absent value is not confused with a stored false.
    return outcome<std::optional<bool>>(json_optional_bool(o, "k"),
                                        [](const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "none"; });
  };
  // Only the number of keys is shown, enough to tell that the nested object was found.
  const Reader optional_object = [](object o) {
    return outcome<std::optional<object>>(json_optional_object(o, "k"), [](const std::optional<object>& m) {
      return m ? std::to_string(m->size()) + " keys" : "none";
    });
  };
  const Reader required_array = [](object o) {
    return outcome<simdjson::dom::array>(json_required_array(o, "k"),
                                         [](const simdjson::dom::array& a) { return std::to_string(a.size()) + " items"; });
  };
  struct Case {
    const char* name;
    // Points at one of the local readers above, which therefore have to outlive the table.
    const Reader* reader;
    const char* text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"required string", &required_string, R"({"k": "v", "other": 1})", R"("v")"},
      {"required string absent", &required_string, R"({"K": "v"})", "err: missing field `k`"},
      {"required string null", &required_string, R"({"k": null})", "err: invalid type: null, expected a string"},
      {"required string wrong type", &required_string, R"({"k": {"a": 1}})", "err: invalid type: map, expected a string"},
      {"first occurrence wins", &required_string, R"({"k": "first", "k": "second"})", R"("first")"},
      {"escaped key", &required_string, R"({"\u006b": "v"})", R"("v")"},
      {"optional string", &optional_string, R"({"k": ""})", R"("")"},
      {"optional string absent", &optional_string, R"({})", "none"},
      {"optional string null", &optional_string, R"({"k": null})", "none"},
      {"optional string wrong type", &optional_string, R"({"k": false})", "err: invalid type: boolean `false`, expected a string"},
      {"string array", &optional_strings, R"({"k": ["a", "b"]})", R"(["a","b"])"},
      {"string array empty", &optional_strings, R"({"k": []})", "[]"},
      {"string array null", &optional_strings, R"({"k": null})", "none"},
      {"string array not a sequence", &optional_strings, R"({"k": "a"})", "err: invalid type: string \"a\", expected a sequence"},
      {"string array bad element", &optional_strings, R"({"k": ["a", 1.5]})", "err: invalid type: floating point `1.5`, expected a string"},
      {"string array null element", &optional_strings, R"({"k": [null]})", "err: invalid type: null, expected a string"},
      {"bool", &optional_bool, R"({"k": true})", "true"},
      {"bool wrong type", &optional_bool, R"({"k": "true"})", "err: invalid type: string \"true\", expected a boolean"},
      {"object", &optional_object, R"({"k": {"a": 1, "b": 2}})", "2 keys"},
      {"object wrong type", &optional_object, R"({"k": [1]})", "err: invalid type: sequence, expected a map"},
      {"required array", &required_array, R"({"k": [1, 2, 3]})", "3 items"},
      {"required array absent", &required_array, R"({})", "err: missing field `k`"},
  };
  for (const Case& c : cases) {
    TextResult<JsonDocument> document = JsonDocument::parse(c.text);
    ASSERT_TRUE(document) << c.name;
    // The object refers into the document, which is why the document is a local of the loop body
    // and not a temporary.
    TextResult<object> root = json_root_object(*document);
    ASSERT_TRUE(root) << c.name;
    EXPECT_EQ((*c.reader)(*root), c.expected) << c.name;
  }
}

// The first repeat is the one met first when reading forward. In a, b, c, b, a the second b comes
// before the second a, so the answer is b although a was seen earlier.
TEST(JsonDuplicateKeyTest, FindsTheFirstRepeatedKeyOfThatObjectOnly) {
  std::string many = "{";
  // Leaves k0 to k39 with a comma after the last, so a row has to add one more member and the
  // closing brace. The two rows that do so have 41 members, one without a repeat and one repeating
  // k39.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\": 0, ";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"{}", std::nullopt},
      {R"({"a": 1, "b": {"a": 2, "a": 3}})", std::nullopt},  // nested objects are the caller's to check
      {R"({"a": 1, "b": 2, "c": 3, "b": 4, "a": 5})", "b"},
      {R"({"a": 1, "\u0061": 2})", "a"},  // keys compare after unescaping
      {many + "\"last\": 0}", std::nullopt},
      {many + "\"k39\": 1}", "k39"},
  };
  for (const auto& [text, duplicate] : cases) {
    TextResult<JsonDocument> document = JsonDocument::parse(text);
    ASSERT_TRUE(document) << text;
    const std::optional<std::string_view> found = json_first_duplicate_key(*json_root_object(*document));
    // The result is a view, so it is copied into an owned string to match the type of the expected
    // value.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, duplicate) << text;
  }
}

}  // namespace
}  // namespace talvek
