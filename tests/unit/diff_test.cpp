#include "git/diff.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "changed_file_printer.hpp"
#include "support/log.hpp"
#include "temp_repo.hpp"

namespace talvek {

namespace {

using log::CapturedRecord;
using log::Level;
using testing::TempRepo;

constexpr std::string_view kTarget = "talvek::git";

CapturedRecord debug(std::string text) { return {Level::Debug, std::string(kTarget), std::move(text)}; }
CapturedRecord warn(std::string text) { return {Level::Warn, std::string(kTarget), std::move(text)}; }

std::vector<std::uint64_t> lines(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// A rename's or copy's destination, and a file that is gone at head.
ChangedFile renamed(std::string path, std::string source, std::vector<std::uint64_t> changed,
                    std::vector<std::uint64_t> deleted) {
  return {std::move(path), std::move(changed), std::move(deleted), ChangeKind::Modified, std::move(source)};
}
ChangedFile gone(std::string path) { return {std::move(path), {}, {}, ChangeKind::Deleted}; }

// One chunk of a diff of `path` as git heads it, followed by `body`.
std::string chunk(const std::string& path, const std::string& body) {
  return "diff --git a/" + path + " b/" + path + "\nindex 1111111..2222222 100644\n--- a/" + path + "\n+++ b/" +
         path + "\n" + body;
}

TEST(ParseDiffTest, Cases) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<ChangedFile> files;
    std::vector<CapturedRecord> records;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"empty text", "", {}, {}},
      {"no header", "@@ -1 +1 @@\n+x\n", {}, {}},
      {"new file", chunk("x.ts", "@@ -0,0 +1,5 @@\n+a\n+b\n+c\n+d\n+e\n"), {{"x.ts", lines(1, 5), {}}}, {}},
      {"one line", chunk("x.ts", "@@ -3 +3 @@\n-a\n+b\n"), {{"x.ts", {3}, {3}}}, {}},
      {"replace two by one", chunk("x.ts", "@@ -3,2 +3 @@\n-a\n-b\n+c\n"), {{"x.ts", {3}, {3, 4}}}, {}},
      {"delete two",
       chunk("x.ts", "@@ -10,2 +9,0 @@\n-a\n-b\n"),
       {{"x.ts", {}, {10, 11}}},
       {debug("Only deletion hunks for file: x.ts")}},
      {"delete one", chunk("x.ts", "@@ -7 +6,0 @@\n-a\n"), {{"x.ts", {}, {7}}}, {debug("Only deletion hunks for file: x.ts")}},
      {"deleted file",
       "diff --git a/x.ts b/x.ts\ndeleted file mode 100644\n--- a/x.ts\n+++ /dev/null\n@@ -1,10 +0,0 @@\n-a\n",
       {{"x.ts", {}, lines(1, 10), ChangeKind::Deleted}},
       {debug("Only deletion hunks for file: x.ts")}},
      {"mixed hunks keep hunk order",
       chunk("x.ts", "@@ -20 +20,2 @@\n-a\n+b\n+c\n@@ -30,2 +31,0 @@\n-d\n-e\n@@ -2 +2 @@\n-f\n+g\n"),
       {{"x.ts", {20, 21, 2}, {20, 30, 31, 2}}},
       {}},
      {"two files keep diff order",
       chunk("b.ts", "@@ -1 +1 @@\n-a\n+b\n") + chunk("a.ts", "@@ -4 +4 @@\n-a\n+b\n"),
       {{"b.ts", {1}, {1}}, {"a.ts", {4}, {4}}},
       {}},
      {"pure rename",
       "diff --git a/old.ts b/new.ts\nsimilarity index 100%\nrename from old.ts\nrename to new.ts\n",
       {renamed("new.ts", "old.ts", {1}, {}), gone("old.ts")},
       {}},
      {"rename with edits",
       "diff --git a/old.ts b/new.ts\nsimilarity index 80%\nrename from old.ts\nrename to new.ts\nindex 1..2 100644\n"
       "--- a/old.ts\n+++ b/new.ts\n@@ -5 +5 @@\n-a\n+b\n",
       {renamed("new.ts", "old.ts", {5}, {5}), gone("old.ts")},
       {}},
      {"rename with only deletions",
       "diff --git a/old.ts b/new.ts\nsimilarity index 80%\nrename from old.ts\nrename to new.ts\n@@ -5 +4,0 @@\n-a\n",
       {renamed("new.ts", "old.ts", {1}, {5}), gone("old.ts")},
       {}},
      {"copy with edits",
       "diff --git a/a.ts b/b.ts\nsimilarity index 90%\ncopy from a.ts\ncopy to b.ts\n@@ -2 +2 @@\n-a\n+b\n",
       {renamed("b.ts", "a.ts", {2}, {2})},
       {}},
      {"pure copy", "diff --git a/a.ts b/b.ts\nsimilarity index 100%\ncopy from a.ts\ncopy to b.ts\n", {renamed("b.ts", "a.ts", {1}, {})}, {}},
      {"CRLF lines", "diff --git a/o.ts b/n.ts\r\nrename from o.ts\r\nrename to n.ts\r\n", {renamed("n.ts", "o.ts", {1}, {}), gone("o.ts")}, {}},
      {"binary",
       "diff --git a/img.png b/img.png\nindex 1..2 100644\nBinary files a/img.png and b/img.png differ\n",
       {{"img.png", {}, {}, ChangeKind::Modified, std::nullopt, true}},
       {debug("Binary file detected: img.png")}},
      {"binary file added",
       "diff --git a/img.png b/img.png\nnew file mode 100644\nindex 0000000..2\nBinary files /dev/null and b/img.png differ\n",
       {{"img.png", {}, {}, ChangeKind::Added, std::nullopt, true}},
       {debug("Binary file detected: img.png")}},
      // Changes without lines keep their file (its owners are affected, as for a binary file).
      {"mode only",
       "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n",
       {{"run.sh", {}, {}}},
       {debug("No changed lines found for file: run.sh")}},
      {"empty new file",
       "diff --git a/empty.ts b/empty.ts\nnew file mode 100644\nindex 0000000..e69de29\n",
       {{"empty.ts", {}, {}, ChangeKind::Added}},
       {debug("No changed lines found for file: empty.ts")}},
      {"empty file deleted",
       "diff --git a/empty.ts b/empty.ts\ndeleted file mode 100644\nindex e69de29..0000000\n",
       {gone("empty.ts")},
       {debug("No changed lines found for file: empty.ts")}},
      {"mode only in a directory named 'plan b'",
       "diff --git a/plan b/b/run.sh b/plan b/b/run.sh\nold mode 100644\nnew mode 100755\n",
       {{"plan b/b/run.sh", {}, {}}},
       {debug("No changed lines found for file: plan b/b/run.sh")}},
      {"mode only, quoted name",
       "diff --git \"a/plan b/caf\\303\\251\" \"b/plan b/caf\\303\\251\"\nold mode 100644\nnew mode 100755\n",
       {{"plan b/caf\u00e9", {}, {}}},
       {debug("No changed lines found for file: plan b/caf\u00e9")}},
      {"names from the ---/+++ lines, the tab after a name with a space dropped",
       "diff --git a/plan b/x.ts b/plan b/x.ts\nindex 1..2 100644\n--- a/plan b/x.ts\t\n+++ b/plan b/x.ts\t\n@@ -2 +2 @@\n-a\n+b\n",
       {{"plan b/x.ts", {2}, {2}}},
       {}},
      {"quoted names on the ---/+++ lines",
       "diff --git \"a/d b/\\303\\251\" \"b/d b/\\303\\251\"\n--- \"a/d b/\\303\\251\"\n+++ \"b/d b/\\303\\251\"\n@@ -1 +1 @@\n-a\n+b\n",
       {{"d b/\u00e9", {1}, {1}}},
       {}},
      {"--- /dev/null: added",
       "diff --git a/n.ts b/n.ts\n--- /dev/null\n+++ b/n.ts\n@@ -0,0 +1,2 @@\n+a\n+b\n",
       {{"n.ts", {1, 2}, {}, ChangeKind::Added}},
       {}},
      {"+++ /dev/null: deleted",
       "diff --git a/g.ts b/g.ts\n--- a/g.ts\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n",
       {{"g.ts", {}, {1}, ChangeKind::Deleted}},
       {debug("Only deletion hunks for file: g.ts")}},
      {"header that names no file",
       "diff --git x y\nold mode 100644\nnew mode 100755\n",
       {},
       {warn("Cannot read the file names of diff header: \"x y\"")}},
      {"start overflows: hunk dropped",
       chunk("x.ts", "@@ -1 +18446744073709551616 @@\n-a\n+b\n@@ -9 +9 @@\n-c\n+d\n"),
       {{"x.ts", {9}, {9}}},
       {warn("Failed to parse hunk field '18446744073709551616': number too large to fit in target type")}},
      {"old start overflows: hunk dropped",
       chunk("x.ts", "@@ -99999999999999999999,2 +1,0 @@\n-a\n-b\n"),
       {{"x.ts", {}, {}}},
       {warn("Failed to parse hunk field '99999999999999999999': number too large to fit in target type"),
        debug("No changed lines found for file: x.ts")}},
      {"count overflows: one line",
       chunk("x.ts", "@@ -1 +2,18446744073709551616 @@\n-a\n+b\n"),
       {{"x.ts", {2}, {1}}},
       {warn("Failed to parse hunk field '18446744073709551616': number too large to fit in target type")}},
      {"old count overflows: one line",
       chunk("x.ts", "@@ -4,18446744073709551616 +3,0 @@\n-a\n"),
       {{"x.ts", {}, {4}}},
       {warn("Failed to parse hunk field '18446744073709551616': number too large to fit in target type"),
        debug("Only deletion hunks for file: x.ts")}},
      {"largest start",
       chunk("x.ts", "@@ -1 +18446744073709551615,3 @@\n+a\n+b\n+c\n"),
       {{"x.ts", {max}, {1}}},
       {}},
      // U+0663 ARABIC-INDIC DIGIT THREE is a decimal digit to the pattern but not to the conversion.
      {"non-ASCII digit in a start",
       chunk("x.ts", "@@ -1 +\u0663 @@\n-a\n+b\n@@ -8 +8 @@\n-c\n+d\n"),
       {{"x.ts", {8}, {8}}},
       {warn("Failed to parse hunk field '\u0663': invalid digit found in string")}},
      {"non-ASCII digit in a count",
       chunk("x.ts", "@@ -1 +4,\u0663 @@\n-a\n+b\n"),
       {{"x.ts", {4}, {1}}},
       {warn("Failed to parse hunk field '\u0663': invalid digit found in string")}},
      // File and hunk headers count only at the start of a line, where content never is.
      {"'diff --git' inside a content line",
       chunk("x.ts", "@@ -1 +1 @@\n-a\n+const s = 'x diff --git a/y b/y';\n@@ -5 +5 @@\n-c\n+d\n"),
       {{"x.ts", {1, 5}, {1, 5}}},
       {}},
      {"a hunk header inside a content line",
       chunk("x.ts", "@@ -1 +1 @@\n-a\n+s = '@@ -9 +9 @@';\n"),
       {{"x.ts", {1}, {1}}},
       {}},
      {"a patch file that holds a diff of another file",
       chunk("fix.patch",
             "@@ -0,0 +1,6 @@\n+diff --git a/c/src/x.ts b/c/src/x.ts\n+index 1..2 100644\n+--- a/c/src/x.ts\n"
             "++++ b/c/src/x.ts\n+@@ -1 +1 @@\n+-a\n") +
           chunk("fix.patch2", "@@ -1,2 +0,0 @@\n--- a/c/src/y.ts\n-+++ b/c/src/y.ts\n"),
       {{"fix.patch", lines(1, 6), {}}, {"fix.patch2", {}, {1, 2}}},
       {debug("Only deletion hunks for file: fix.patch2")}},
      {"not UTF-8 in a content line",
       chunk("x.ts", "@@ -1 +1,2 @@\n-a\n+\xff\xfe\xc3(\n+b\n@@ -9 +10 @@\n-\xe9\n+d\n"),
       {{"x.ts", {1, 2, 10}, {1, 9}}},
       {}},
      {"not UTF-8 in an unquoted name",
       "diff --git a/caf\xe9.ts b/caf\xe9.ts\n@@ -1 +1 @@\n-a\n+b\n",
       {{"caf\xe9.ts", {1}, {1}}},
       {}},
      {"name with spaces", chunk("my file.ts", "@@ -2 +2 @@\n-a\n+b\n"), {{"my file.ts", {2}, {2}}}, {}},
      {"quoted name decoded",
       "diff --git \"a/caf\\303\\251.ts\" \"b/caf\\303\\251.ts\"\n@@ -1 +1 @@\n-a\n+b\n",
       {{"caf\u00e9.ts", {1}, {1}}},
       {}},
      {"quoted name with a quote, a backslash, a tab and a byte that is not UTF-8",
       "diff --git \"a/q\\\"b/x\\\\y\\tz\\377.ts\" \"b/q\\\"b/x\\\\y\\tz\\377.ts\"\n@@ -1 +1 @@\n-a\n+b\n",
       {{"q\"b/x\\y\tz\xff.ts", {1}, {1}}},
       {}},
      {"quoted rename",
       "diff --git \"a/caf\\303\\251.ts\" \"b/na\\303\\257ve \\\"x\\\".ts\"\nsimilarity index 100%\n"
       "rename from \"caf\\303\\251.ts\"\nrename to \"na\\303\\257ve \\\"x\\\".ts\"\n",
       {renamed("na\u00efve \"x\".ts", "caf\u00e9.ts", {1}, {}), gone("caf\u00e9.ts")},
       {}},
      {"rename from plain to quoted",
       "diff --git a/plain.ts \"b/\\303\\251.ts\"\nsimilarity index 100%\nrename from plain.ts\nrename to \"\\303\\251.ts\"\n",
       {renamed("\u00e9.ts", "plain.ts", {1}, {}), gone("plain.ts")},
       {}},
      {"quoted copy", "diff --git a/a.ts \"b/c\\\\d.ts\"\ncopy from a.ts\ncopy to \"c\\\\d.ts\"\n", {renamed("c\\d.ts", "a.ts", {1}, {})}, {}},
  };
  for (const Case& c : cases) {
    log::CapturingSink sink;
    std::size_t unnamed = 0;
    EXPECT_EQ(parse_diff(c.text, &unnamed), c.files) << c.name;
    EXPECT_EQ(sink.records(), c.records) << c.name;
    // Each file whose names cannot be read is counted.
    EXPECT_EQ(unnamed, static_cast<std::size_t>(std::ranges::count_if(c.records, [](const log::CapturedRecord& r) {
                return r.text.starts_with("Cannot read the file names");
              })))
        << c.name;
  }
}

TEST(ParseHunkFieldTest, ConvertsOrWarns) {
  struct Case {
    std::optional<std::string_view> capture;
    std::optional<std::uint64_t> value;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}},
      {"0", 0, {}},
      {"+17", 17, {}},
      {"007", 7, {}},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), {}},
      {"18446744073709551616", std::nullopt,
       {"Failed to parse hunk field '18446744073709551616': number too large to fit in target type"}},
      {"", std::nullopt, {"Failed to parse hunk field '': cannot parse integer from empty string"}},
      {"+", std::nullopt, {"Failed to parse hunk field '+': invalid digit found in string"}},
      {"-1", std::nullopt, {"Failed to parse hunk field '-1': invalid digit found in string"}},
      {"1x", std::nullopt, {"Failed to parse hunk field '1x': invalid digit found in string"}},
  };
  for (const Case& c : cases) {
    log::CapturingSink sink;
    EXPECT_EQ(parse_hunk_field(c.capture), c.value) << c.capture.value_or("(none)");
    EXPECT_EQ(sink.texts(Level::Warn, kTarget), c.warnings);
  }
}

// Names that git quotes (and one it does not), taken from git's own output and compared with the
// names git lists with -z, which are never quoted.
TEST(ParseDiffTest, NamesAsGitWritesThem) {
  const std::vector<std::string> names = {
      "my file.ts", "q\"uote.ts", "back\\slash.ts", "caf\u00e9.ts", "tab\there.ts", "bad\xff.ts", "dir/sub dir/x.ts",
      "plan b/b/x.ts", "trailing space "};
  TempRepo repo;
  for (const std::string& name : names) repo.write_base("repo/" + name, "one\ntwo\n" + name + "\n");
  repo.commit({"."});
  for (const std::string& name : names) repo.write_base("repo/" + name, "one\n2\n" + name + "\n");

  const std::string diff = repo.git({"-c", "core.quotePath=true", "diff", "--unified=0", "--relative"}).out;
  ASSERT_THAT(diff, ::testing::HasSubstr("\"a/caf\\303\\251.ts\""));
  const std::string listed = repo.git({"diff", "--name-only", "-z"}).out;
  std::vector<ChangedFile> expected;
  for (std::size_t start = 0, end; (end = listed.find('\0', start)) != std::string::npos; start = end + 1) {
    expected.push_back({listed.substr(start, end - start), {2}, {2}});
  }
  ASSERT_EQ(expected.size(), names.size());
  EXPECT_EQ(parse_diff(diff), expected);

  repo.commit({"."});
  repo.git({"mv", "caf\u00e9.ts", "na\u00efve \"x\".ts"});
  repo.git({"mv", "my file.ts", "back\\slash 2.ts"});
  EXPECT_EQ(parse_diff(repo.git({"diff", "--cached", "--unified=0", "-M"}).out),
            (std::vector<ChangedFile>{renamed("back\\slash 2.ts", "my file.ts", {1}, {}), gone("my file.ts"),
                                      renamed("na\u00efve \"x\".ts", "caf\u00e9.ts", {1}, {}),
                                      gone("caf\u00e9.ts")}));
}

}  // namespace
}  // namespace talvek
