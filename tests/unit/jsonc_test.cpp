/*
 * Checks the step that turns JSON with comments and trailing commas into text for the strict
 * parser. strip_json_comments overwrites what it drops with blanks and keeps line breaks, so a
 * position in its output is the same position in the file the user wrote. Text that is wrong for
 * other reasons passes through unchanged and is left to JsonDocument::parse, whereas a block
 * comment that never ends is an error here. The last test runs both steps on whole configuration
 * files.
 */
#include "support/jsonc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.hpp"

namespace talvek {
namespace {

TEST(StripJsonCommentsTest, BlanksCommentsAndTrailingCommasOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {R"({"a": 1})", R"({"a": 1})"},
      {"{\"a\": 1} // end", "{\"a\": 1}       "},
      {"{\"a\": 1, // one\n \"b\": 2}", "{\"a\": 1,       \n \"b\": 2}"},
      {"{\"a\": 1, # hash\r\n \"b\": 2}", "{\"a\": 1,       \r\n \"b\": 2}"},
      {"{/* x */\"a\": /* y\n z */ 1}", "{       \"a\":     \n      1}"},
      {"/**/{}", "    {}"},
      {"{\"a\": 1 /*/ still open */}", "{\"a\": 1                  }"},
      // Trailing commas, through whitespace and comments, before `}` and `]`.
      {R"({"a": [1, 2,], "b": 3,})", R"({"a": [1, 2 ], "b": 3 })"},
      {"[1, // c\n /* d */ ]", "[1      \n         ]"},
      {"[[1,],]", "[[1 ] ]"},
      {"{\"a\": 1,,}", "{\"a\": 1, }"},  // only the last comma is trailing; the parser rejects the rest
      {"[1, 2]", "[1, 2]"},
      // Comment markers and commas inside strings are text.
      {R"({"u": "http://x/*y*/", "h": "#1", "c": ",]"})", R"({"u": "http://x/*y*/", "h": "#1", "c": ",]"})"},
      {R"({"q": "say \"//hi\"", "b": "\\" // c)", R"({"q": "say \"//hi\"", "b": "\\"     )"},
      {R"(["a\\\"//", "/*"] /* z */)", R"(["a\\\"//", "/*"]        )"},
      // Multi-byte characters in comments become one blank per byte.
      {"1 // caf\xC3\xA9", "1         "},
      // What is not JSON stays for the parser: a lone slash, an unterminated string.
      {"{\"a\": 1 / 2}", "{\"a\": 1 / 2}"},
      {"{\"a\": \"open // x", "{\"a\": \"open // x"},
  };
  for (const auto& [input, expected] : cases) {
    // Failure is not expected for any row, including the malformed ones, since judging the JSON is
    // not this function's work.
    TextResult<std::string> stripped = strip_json_comments(input);
    ASSERT_TRUE(stripped) << input << ": " << stripped.error();
    EXPECT_EQ(*stripped, expected) << input;
  }
}

// The position is that of the opening slash, not of the end of the input where the problem is
// noticed. In the second row two spaces, "a": 1, and a space fill ten columns, so the comment
// starts in column 11. The last two rows show that a marker inside a string or a line comment
// opens nothing.
TEST(StripJsonCommentsTest, UnterminatedBlockCommentNamesWhereItStarts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/*", "unterminated block comment starting at line 1 column 1"},
      {"{\n  \"a\": 1, /* note\n}", "unterminated block comment starting at line 2 column 11"},
      {"{\"s\": \"/*\"}\n/*/", "unterminated block comment starting at line 2 column 1"},
      {"// /* in a line comment\n  /* real", "unterminated block comment starting at line 2 column 3"},
  };
  for (const auto& [input, message] : cases) {
    TextResult<std::string> stripped = strip_json_comments(input);
    ASSERT_FALSE(stripped) << input;
    EXPECT_EQ(stripped.error(), message) << input;
  }
}

// Configuration files as their tools' templates write them: the stripped text is strict JSON
// whose lines keep their numbers.
TEST(StripJsonCommentsTest, TemplatesBecomeStrictJson) {
  const std::string tsconfig = R"({
  // Visit the documentation to read more about this file
  "compilerOptions": {
    /* Language and Environment */
    "target": "es2016",                                  /* Set the JavaScript language version. */
    // "lib": [],                                        /* Specify a set of bundled library files. */

    /* Modules */
    "module": "commonjs",                                /* Specify what module code is generated. */
    "paths": { "@app/*": ["src/app/*"], },               /* Specify sets of entries that re-map imports. */
    "strict": true,                                      /* Enable all strict type-checking options. */
    // "skipLibCheck": true,
  },
})";
  // Begins with a comment ahead of the root object and has // inside a URL string, as well as
  // trailing commas after properties, objects and the array.
  const std::string rush = R"(/**
 * This is the main configuration file for the monorepo.
 */
{
  "$schema": "https://developer.example/json-schemas/rush/v5/rush.schema.json",
  "rushVersion": "5.100.0",
  // "pnpmVersion": "8.6.0",
  "projects": [
    /**
     * Each project lists its package name and folder.
     */
    {
      "packageName": "my-app",
      "projectFolder": "apps/my-app",
      // "reviewCategory": "production",
    },
    {
      "packageName": "my-lib",
      "projectFolder": "libs/my-lib", /* a library */
    },
  ],
}
)";
  for (const std::string* text : {&tsconfig, &rush}) {
    TextResult<std::string> stripped = strip_json_comments(*text);
    ASSERT_TRUE(stripped) << stripped.error();
    // Has to hold before the loop, which uses offsets of the original text to index the stripped
    // one.
    ASSERT_EQ(stripped->size(), text->size());
    for (std::size_t i = 0; i < text->size(); ++i) {
      if ((*text)[i] == '\n') {
        ASSERT_EQ((*stripped)[i], '\n') << "line break at byte " << i;
      }
    }
    TextResult<JsonDocument> document = JsonDocument::parse(*stripped);
    EXPECT_TRUE(document) << document.error() << "\n" << *stripped;
  }
  // Both the stripped text and its result are temporaries here. The document can outlive them
  // because it holds its own copy.
  TextResult<JsonDocument> document = JsonDocument::parse(*strip_json_comments(rush));
  ASSERT_TRUE(document);
  simdjson::dom::object root = *json_root_object(*document);
  simdjson::dom::array projects = *json_required_array(root, "projects");
  // Stops the test unless there are two projects, because value_unsafe below skips the error check
  // for an index out of range.
  ASSERT_EQ(projects.size(), 2U);
  EXPECT_EQ(*json_required_string(*json_as_object(projects.at(1).value_unsafe()), "projectFolder"), "libs/my-lib");
  // The property exists only in a comment of the input, so finding it would mean that commented
  // text had leaked through.
  EXPECT_FALSE(json_find(root, "pnpmVersion"));
}

}  // namespace
}  // namespace talvek
