// The JSON and line-format lockfiles: package-lock.json (nested and flat), bun.lock and yarn.lock
// in its classic format, with the yarn manifests' direct dependencies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lockfile/formats.hpp"
#include "lockfile/parsed.hpp"
#include "lockfile_records.hpp"

namespace talvek::lockfile {
namespace {

using testing::names;
using testing::summary;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

ParsedLockfile parsed(Result<ParsedLockfile> record) {
  EXPECT_TRUE(record.has_value()) << record.error().display();
  return record ? std::move(*record) : ParsedLockfile{};
}

ParsedLockfile npm(std::string_view text) { return parsed(parse_npm_lockfile(text)); }
ParsedLockfile bun(std::string_view text) { return parsed(parse_bun_lockfile(text)); }
ParsedLockfile yarn(std::string_view text, const std::vector<std::string>& manifests = {}) {
  return parsed(parse_yarn_lockfile(text, manifests));
}

// The display text of a failed parse, or a failure when it did not fail.
std::string failure(Result<ParsedLockfile> record) {
  if (record) {
    ADD_FAILURE() << "the parse succeeded";
    return {};
  }
  EXPECT_EQ(record.error().kind(), ErrorKind::Parse);
  return record.error().display();
}

// ---- npm -----------------------------------------------------------------------------------------

TEST(NpmLockfileTest, Version1WalksTheNestedDependenciesAndIgnoresPackages) {
  // "lockfileVersion" after the members it decides about; an entry's "dependencies" before its
  // "version". Each instance is keyed by its place, as versions 2 and 3 write it.
  const ParsedLockfile record = npm(R"({
    "packages": {"": {"dependencies": {"ignored": "1"}}, "node_modules/ignored": {"version": "1.0.0"}},
    "dependencies": {
      "b": {"version": "0.1.0"},
      "a": {
        "version": "1.0.0",
        "integrity": "sha512-aaa",
        "requires": {"b": "^2.0.0", "n": 5},
        "resolved": "https://registry.npmjs.org/a/-/a-1.0.0.tgz",
        "dependencies": {"b": {"version": "2.0.0", "requires": {"c": "^3"}}}
      },
      "c": {"dependencies": {"c": {"version": "2.0.0"}}, "version": "1.0.0"},
      "d": {"version": 4, "integrity": null},
      "not-an-object": "1.0.0"
    },
    "lockfileVersion": 1
  })");
  EXPECT_THAT(summary(record), (std::map<std::string, std::string>{
                                   {"node_modules/a", "1.0.0|sha512-aaa|b=^2.0.0,n=,"},
                                   {"node_modules/a/node_modules/b", "2.0.0|-|c=^3,"},
                                   {"node_modules/b", "0.1.0|-|"},
                                   {"node_modules/c", "1.0.0|-|"},
                                   {"node_modules/c/node_modules/c", "2.0.0|-|"},
                                   {"node_modules/d", "|-|"},
                               }));
  EXPECT_EQ(names(record).at("node_modules/a/node_modules/b"), "b");
  EXPECT_THAT(record.direct_dependencies, UnorderedElementsAre("a", "b", "c", "d", "not-an-object"));
}

TEST(NpmLockfileTest, LockfileVersionChoosesTheForm) {
  struct Case {
    const char* version;  // the member's JSON text, or nullptr for none
    bool flat;
  };
  for (const Case& c : {Case{"2", true}, Case{"3", true}, Case{"7", true}, Case{"1", false}, Case{"0", false},
                        Case{"\"3\"", false}, Case{"2.0", false}, Case{"-2", false}, Case{"null", false},
                        Case{"18446744073709551616", false}, Case{nullptr, false}}) {
    std::string text = R"({"packages": {"node_modules/flat": {"version": "1.0.0"}},
                          "dependencies": {"nested": {"version": "1.0.0"}})";
    if (c.version != nullptr) text += std::string(R"(, "lockfileVersion": )") + c.version;
    text += "}";
    const ParsedLockfile record = npm(text);
    EXPECT_EQ(record.packages.contains(c.flat ? "node_modules/flat" : "node_modules/nested"), true) << text;
    EXPECT_EQ(record.packages.size(), 1u) << text;
  }
}

TEST(NpmLockfileTest, PackagesGiveEntriesAndTheWorkspaceGivesDirectDependencies) {
  const ParsedLockfile record = npm(R"({
    "lockfileVersion": 3,
    "packages": {
      "": {"name": "root", "version": "1.0.0", "devDependencies": {"dev-tool": "^1"},
           "optionalDependencies": {"opt": "^2"}, "peerDependencies": {"peer": "*"}},
      "packages/app": {"name": "app", "version": "0.1.0", "dependencies": {"lib": "^3", "\u0061pp-util": "1"}},
      "node_modules/app": {"resolved": "packages/app", "link": true},
      "node_modules/lib": {"version": "3.1.0", "integrity": "sha512-lib", "license": "MIT",
                           "engines": {"node": ">=18"},
                           "optionalDependencies": {"x": "^1"}, "dependencies": {"x": "^2", "y": {"bad": 1}}},
      "node_modules/lib/node_modules/\u0078": {"version": "1.5.0\u002d1", "integrity": 5},
      "node_modules/dup": {"version": "1.0.0"},
      "node_modules/dup": {"version": ""},
      "node_modules/not-an-object": [1, 2],
      "node_modules/": {"version": "0.0.1"}
    }
  })");
  EXPECT_THAT(summary(record), (std::map<std::string, std::string>{
                                   {"packages/app", "0.1.0|-|app-util=1,lib=^3,"},
                                   {"node_modules/app", "|-|"},
                                   // optionalDependencies come after dependencies whatever the text's order
                                   {"node_modules/lib", "3.1.0|sha512-lib|x=^1,y=,"},
                                   {"node_modules/lib/node_modules/x", "1.5.0-1|-|"},
                                   {"node_modules/dup", "|-|"},
                                   {"node_modules/not-an-object", "|-|"},
                               }));
  EXPECT_EQ(package_name_from_key("node_modules/lib/node_modules/x"), "x");
  EXPECT_THAT(record.direct_dependencies, UnorderedElementsAre("dev-tool", "opt", "lib", "app-util"));
}

TEST(NpmLockfileTest, NestedLevelsBelow64AreNotRead) {
  // p0 at the top level (level 0) down to p65, each inside the one before.
  std::string text = R"({"lockfileVersion": 1, "dependencies": )";
  for (int level = 0; level <= 65; ++level) text += "{\"p" + std::to_string(level) + "\": {\"version\": \"1.0.0\", \"dependencies\": ";
  text += "{}";
  for (int level = 0; level <= 65; ++level) text += "}}";
  text += "}";
  const ParsedLockfile record = npm(text);
  EXPECT_EQ(record.packages.size(), 65u);
  const std::map<std::string, std::string> names_by_key = names(record);
  EXPECT_EQ(std::ranges::count(names_by_key, "p64", [](const auto& entry) { return entry.second; }), 1);
  EXPECT_EQ(std::ranges::count(names_by_key, "p65", [](const auto& entry) { return entry.second; }), 0);
}

TEST(NpmLockfileTest, TextThatIsNotJsonFailsWhereverItStands) {
  EXPECT_EQ(failure(parse_npm_lockfile(R"({"lockfileVersion": 3, "packages": {},})")),
            "Parse error: npm lockfile: trailing comma at line 1 column 39");
  // Damage inside values that are never read, in the form that is not read, and after the end.
  const std::vector<std::string> broken = {
      "",
      R"({"lockfileVersion": 3)",
      R"({"lockfileVersion": 3} {})",
      R"({"lockfileVersion": 3}})",
      R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"engines": {"node" ">=18"}}}})",
      R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"dev": tru}}})",
      R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"size": 01}}})",
      R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"cpu": ["x64" "arm64"]}}})",
      R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"bin": {"a\q": "x"}}}})",
      R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"funding": {"url": "\ud800"}}}})",
      R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"os": [}}}})",
      R"({"lockfileVersion": 3, "dependencies": {"a": {"version": "1.0.0",}}})",
      R"({"lockfileVersion": 1, "packages": {"node_modules/a": {"version": 1.}}})",
      R"({"name": "x", "requires": nul})",
      R"([1, 2)",
      "{\"a\": \"" + std::string(1, '\x01') + "\"}",
      R"({"lockfileVersion": 3, "x": )" + std::string(5000, '[') + std::string(5000, ']') + "}",
  };
  for (const std::string& text : broken) {
    EXPECT_THAT(failure(parse_npm_lockfile(text)), StartsWith("Parse error: npm lockfile: ")) << text;
  }
  // Valid JSON without an object at the top holds nothing.
  for (const char* text : {"[]", "42", "null", " \"text\" "}) {
    EXPECT_THAT(npm(text).packages, IsEmpty()) << text;
  }
}

// ---- bun -----------------------------------------------------------------------------------------

TEST(BunLockfileTest, ReadsWhatBunWritesWithCommentsAndTrailingCommas) {
  const ParsedLockfile record = bun(R"({
  // written by bun
  "lockfileVersion": 1,
  "workspaces": {
    "": {
      "name": "root",
      "devDependencies": { "typescript": "^5", },
      "peerDependencies": { "react": "*", },
    },
    "packages/app": {
      "name": "app",
      "dependencies": { "debug": "4.3.4", },
      "optionalDependencies": { "fsevents": "^2", },
    },
  },
  /* one entry per package */
  "packages": {
    "app": ["app@workspace:packages/app"],
    "debug": ["debug@4.3.4", "", { "dependencies": { "ms": "2.1.2" }, "os": "darwin", "cpu": 5 }, "sha512-dbg=="],
    "ms": ["ms@2.1.2", "", {}, "sha512-ms=="],
    "odd": ["odd@1.0.0", "", { "a": "^1" }, { "a": "^2", "b": "1" }],
    "not-an-array": { "version": "1.0.0" },
    "empty": [],
    "unnamed": [5, "sha1-x"],
    "debug/ms": ["ms@2.1.3", "", {}, "sha512-ms3=="],
    "@s/a/@s/b": ["@s/b@1.0.0", "", {}],
    "@s/a/ms": ["ms@2.0.0", "", {}],
  },
})");
  EXPECT_THAT(summary(record), (std::map<std::string, std::string>{
                                   {"app", "app@workspace:packages/app|-|"},
                                   {"debug", "debug@4.3.4|sha512-dbg==|ms=2.1.2,os=darwin,"},
                                   {"ms", "ms@2.1.2|sha512-ms==|"},
                                   {"odd", "odd@1.0.0|-|a=^2,b=1,"},
                                   {"empty", "|-|"},
                                   {"unnamed", "|sha1-x|"},
                                   {"debug/ms", "ms@2.1.3|sha512-ms3==|"},
                                   {"@s/a/@s/b", "@s/b@1.0.0|-|"},
                                   {"@s/a/ms", "ms@2.0.0|-|"},
                               }));
  // A nested instance (below the packages in front of its name) is an instance of its last name.
  const std::map<std::string, std::string> names_by_key = names(record);
  EXPECT_EQ(names_by_key.at("debug"), "debug");
  EXPECT_EQ(names_by_key.at("debug/ms"), "ms");
  EXPECT_EQ(names_by_key.at("@s/a/@s/b"), "@s/b");
  EXPECT_EQ(names_by_key.at("@s/a/ms"), "ms");
  EXPECT_THAT(record.direct_dependencies, UnorderedElementsAre("typescript", "debug", "fsevents"));
}

TEST(BunLockfileTest, IntegrityIsTheFirstLaterElementWithAKnownDigestPrefix) {
  struct Case {
    const char* elements;  // after the version element
    const char* integrity;  // "-" for none
  };
  for (const Case& c : {Case{R"("sha1-")", "sha1-"}, Case{R"("sha256-")", "sha256-"}, Case{R"("sha384-x")", "sha384-x"},
                        Case{R"("sha512-x")", "sha512-x"}, Case{R"("sha1")", "-"}, Case{R"("sha512")", "-"},
                        Case{R"("sha5-x")", "-"}, Case{R"("SHA512-x")", "-"}, Case{R"("md5-x")", "-"},
                        Case{R"("", "sha256-a", "sha512-b")", "sha256-a"}, Case{R"(["sha512-x"], "x")", "-"}}) {
    const ParsedLockfile record = bun(std::string(R"({"packages": {"p": ["p@1.0.0", )") + c.elements + "]}}");
    ASSERT_EQ(record.packages.size(), 1u) << c.elements;
    EXPECT_EQ(record.packages.begin()->second.integrity.value_or("-"), c.integrity) << c.elements;
  }
  // The first element is the version even when it looks like a digest.
  const ParsedLockfile record = bun(R"({"packages": {"p": ["sha512-x"]}})");
  EXPECT_THAT(summary(record), (std::map<std::string, std::string>{{"p", "sha512-x|-|"}}));
}

TEST(BunLockfileTest, TextThatIsStillNotJsonFails) {
  EXPECT_EQ(failure(parse_bun_lockfile("{\n  \"packages\": {} /* open")),
            "Parse error: bun lockfile: unterminated block comment starting at line 2 column 18");
  EXPECT_EQ(failure(parse_bun_lockfile("{\n  \"packages\" {},\n}")),
            "Parse error: bun lockfile: expected `:` at line 2 column 14");
  EXPECT_THAT(failure(parse_bun_lockfile(R"({"packages": {"p": ["p@1", {"a": tru}]}})")),
              StartsWith("Parse error: bun lockfile: "));
  EXPECT_THAT(failure(parse_bun_lockfile(R"({"workspaces": {"": {"dependencies": {"a": 01}}}})")),
              StartsWith("Parse error: bun lockfile: "));
}

// ---- yarn ----------------------------------------------------------------------------------------

constexpr std::string_view kClassic = R"(# THIS IS AN AUTOGENERATED FILE. DO NOT EDIT THIS FILE DIRECTLY.
# yarn lockfile v1


"@babel/code-frame@^7.0.0", "@babel/code-frame@^7.22.13":
  version "7.22.13"
  resolved "https://registry.yarnpkg.com/@babel/code-frame/-/code-frame-7.22.13.tgz#e3c1c099402598483b7a8c46a721d1038803755e"
  integrity sha512-XktuhWlJ5g+3TJXc5upd9Ks1HutSArik6jf2eAjYFyIOf4ej3RN+184cZbzDvbPnuTJIUhPKKJE3cIsYTiAT3w==
  dependencies:
    "@babel/highlight" "^7.22.13"
    chalk "^2.4.2"

chalk@^2.4.2:
  version "2.4.2"
  resolved "https://registry.yarnpkg.com/chalk/-/chalk-2.4.2.tgz#cd42541677a54333cf541a49108c1432b44c9424"
  integrity sha512-Mti+f9lpJNcwF4tWV8/OrTTtF1gZi+f8FqlyAdouralcFWFQWF2+NgCHShjkCb+IFBLq9buZwE1xckQU4peSuw==
  dependencies:
    ansi-styles "^3.2.1"
    escape-string-regexp "^1.0.5"
  optionalDependencies:
    supports-color "^5.3.0"

left-pad:
  version "1.3.0"
  dependencies:
    emoji-regex "^8.0.0"

fsevents@~2.3.2:
  version "2.3.3"
  dependencies:
    nan "^2.0.0"
  peerDependencies:
    react "^18"
  integrity sha512-fsevents
# a comment ends the entry
  version "9.9.9"
lodash@4.17.21, lodash@^4.17.20:
  version "4.17.21")";

TEST(YarnLockfileTest, ClassicFormatReadsHeadersAndTheirIndentedLines) {
  // Entries are keyed by the instance they lock: name, version and "resolved".
  const std::map<std::string, std::string> expected = {
      {"@babel/code-frame@7.22.13 https://registry.yarnpkg.com/@babel/code-frame/-/"
       "code-frame-7.22.13.tgz#e3c1c099402598483b7a8c46a721d1038803755e",
       "7.22.13|sha512-XktuhWlJ5g+3TJXc5upd9Ks1HutSArik6jf2eAjYFyIOf4ej3RN+184cZbzDvbPnuTJIUhPKKJE3cIsYTiAT3w==|"
       "@babel/highlight=^7.22.13,chalk=^2.4.2,"},
      {"chalk@2.4.2 https://registry.yarnpkg.com/chalk/-/chalk-2.4.2.tgz#cd42541677a54333cf541a49108c1432b44c9424",
       "2.4.2|sha512-Mti+f9lpJNcwF4tWV8/OrTTtF1gZi+f8FqlyAdouralcFWFQWF2+NgCHShjkCb+IFBLq9buZwE1xckQU4peSuw==|"
       "ansi-styles=^3.2.1,escape-string-regexp=^1.0.5,supports-color=^5.3.0,"},
      // "peerDependencies:" ends the block: what follows is no range, but the integrity is read.
      {"fsevents@2.3.3", "2.3.3|sha512-fsevents|nan=^2.0.0,"},
      {"lodash@4.17.21", "4.17.21|-|"},
  };
  const ParsedLockfile record = yarn(kClassic);
  EXPECT_EQ(summary(record), expected);
  EXPECT_FALSE(record.cache_key.has_value());
  EXPECT_THAT(names(record), ::testing::Contains(::testing::Pair(::testing::StartsWith("@babel/code-frame@"),
                                                                  "@babel/code-frame")));
  EXPECT_EQ(package_name_from_key(R"("@babel/code-frame@^7.0.0", "@babel/code-frame@^7.22.13")"), "@babel/code-frame");

  std::string crlf;
  for (char c : kClassic) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(summary(yarn(crlf)), expected);

  // Inside a block, a line ending with ":" closes it even when it could be split.
  EXPECT_EQ(summary(yarn("a@1:\n  dependencies:\n    b \"1\"\n    c d:\n    e \"2\"\n")),
            (std::map<std::string, std::string>{{"a@", "|-|b=1,"}}));
}

TEST(YarnLockfileTest, HeaderPatternDecidesWhichEntriesOpen) {
  struct Case {
    const char* header;
    const char* name;  // nullptr when the header does not open an entry
  };
  for (const Case& c : {Case{"a@^1.0.0:", "a"}, Case{"@s/b@1.0.0:", "@s/b"}, Case{R"("@types/node@*":)", "@types/node"},
                        Case{"a@1, a@^1,a@~1:", "a"}, Case{"a@1: trailing", "a"}, Case{"a:", nullptr},
                        Case{"@s/b:", nullptr},
                        // outside quotes a range stops at the first colon, which then ends the header
                        Case{"a@https://host/a.tgz:", "a"}, Case{R"("a@npm:b@^1":)", "a"},
                        // inside quotes a range holds spaces and colons
                        Case{R"("readable-stream@2 || 3", readable-stream@^3.0.6:)", "readable-stream"},
                        Case{R"("@s/b@>= 1.0.0 < 2", "@s/b@https://host/b.tgz":)", "@s/b"}, Case{"a@1", nullptr},
                        Case{"a b@1:", nullptr}, Case{"a@ 1:", nullptr}, Case{"<<<<<<<<", nullptr}}) {
    const ParsedLockfile record = yarn(std::string(c.header) + "\n  version \"1.0.0\"\n");
    if (c.name == nullptr) {
      EXPECT_THAT(record.packages, IsEmpty()) << c.header;
    } else {
      const std::string key = std::string(c.name) + "@1.0.0";
      EXPECT_EQ(summary(record), (std::map<std::string, std::string>{{key, "1.0.0|-|"}})) << c.header;
      EXPECT_EQ(names(record), (std::map<std::string, std::string>{{key, c.name}})) << c.header;
    }
  }
}

// A descriptor added to the header of an entry whose instance stays (what yarn writes when a
// manifest asks for the same version by another range) keeps the key; another resolution moves it.
TEST(YarnLockfileTest, ClassicEntriesAreKeyedByTheirInstance) {
  const auto key_of = [](const std::string& text) {
    const ParsedLockfile record = yarn(text);
    EXPECT_EQ(record.packages.size(), 1u) << text;
    return record.packages.empty() ? std::string() : std::string(record.packages.begin()->first);
  };
  const std::string entry = "  version \"1.2.0\"\n  resolved \"https://r/foo-1.2.0.tgz#abc\"\n  integrity sha512-f\n";
  const std::string base = key_of("foo@^1.0.0:\n" + entry);
  EXPECT_EQ(base, "foo@1.2.0 https://r/foo-1.2.0.tgz#abc");
  EXPECT_EQ(key_of("foo@^1.0.0, foo@^1.1.0:\n" + entry), base);
  EXPECT_EQ(key_of("\"foo@^1.1.0\", \"foo@^1.0.0\":\n" + entry), base);
  EXPECT_NE(key_of("foo@^1.0.0:\n" + testing::replace_all(entry, "#abc", "#def")), base);
  EXPECT_NE(key_of("foo@^1.0.0:\n" + testing::replace_all(entry, "1.2.0", "1.3.0")), base);
}

TEST(YarnLockfileTest, ConflictMarkersFailInBothFormats) {
  const std::string classic = "a@^1:\n  version \"1.0.0\"\n";
  const std::pair<std::string, std::string> cases[] = {
      {"<<<<<<< HEAD\n" + classic + "=======\n" + classic + ">>>>>>> main\n", "on line 1"},
      {classic + "=======\r\n", "on line 3"},
      {classic + ">>>>>>> feature", "on line 3"},
      {"__metadata:\n  version: 8\n<<<<<<< ours\n", "on line 3"},
  };
  for (const auto& [text, where] : cases) {
    EXPECT_EQ(failure(parse_yarn_lockfile(text, {})), "Parse error: yarn lockfile: merge conflict marker " + where) << text;
  }
  // Not markers: seven characters inside a line, or more than seven at its start.
  EXPECT_THAT(yarn(classic + "# =======\n<<<<<<<<\n").packages, ::testing::SizeIs(1));
}

TEST(YarnLockfileTest, MetadataAnywhereMeansTheYamlFormat) {
  // The classic reader would have found lodash@^4.17.21 at 4.17.21.
  const ParsedLockfile record = yarn("# __metadata: (a comment)\nlodash@^4.17.21:\n  version \"4.17.21\"\n");
  for (const auto& [key, package] : record.packages) EXPECT_NE(package.version, "4.17.21") << key;
  // A classic multi-descriptor header is not YAML: the YAML reader's error comes through.
  EXPECT_THAT(failure(parse_yarn_lockfile(std::string(kClassic) + "\n# __metadata:\n", {})),
              StartsWith("Parse error: yarn berry lockfile: "));
}

TEST(YarnLockfileTest, ManifestsGiveDirectDependenciesInBothFormats) {
  const std::vector<std::string> manifests = {
      R"({"name": "root", "devDependencies": {"typescript": "^5"}, "peerDependencies": {"react": "*"}})",
      R"({"name": "app", "dependencies": {"lodash": "^4"}, "optionalDependencies": {"fsevents": "^2"},
          "dependencies": {"chalk": "^2"}})",
      R"({"name": "broken", "dependencies": {"left-pad": "1"},)",
      R"(["not", "an", "object"])",
      R"({"dependencies": ["left-pad"], "devDependencies": null})",
  };
  EXPECT_THAT(yarn(kClassic, manifests).direct_dependencies, UnorderedElementsAre("typescript", "chalk", "fsevents"));
  EXPECT_THAT(yarn("__metadata:\n  version: 8\n", manifests).direct_dependencies,
              UnorderedElementsAre("typescript", "chalk", "fsevents"));
}

}  // namespace
}  // namespace talvek::lockfile
