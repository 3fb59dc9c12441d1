/*
 * Pins the exact display text of errors, the error code behind a failed read, and how TALVEK_TRY
 * leaves a function early. The two small helpers, half and quarter, chain fallible calls so that
 * either step can be the one that fails. The expected IO strings carry errno numbers and system
 * messages, so they hold only where the platform spells them this way.
 */
#include "support/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/fs.hpp"

namespace talvek {
namespace {

TEST(AffectedErrorTest, DisplayTemplates) {
  EXPECT_EQ(AffectedError::io_errno(ENOENT).display(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(AffectedError::parse("Failed to parse package.json: x").display(),
            "Parse error: Failed to parse package.json: x");
  EXPECT_EQ(AffectedError::file_not_found("a/b.ts").display(), "File not found: a/b.ts");
  EXPECT_EQ(AffectedError::invalid_configuration("cannot resolve workspace root /x: y").display(),
            "Invalid configuration: cannot resolve workspace root /x: y");
  EXPECT_EQ(AffectedError::other("git failed").display(), "git failed");
}

TEST(AffectedErrorTest, MissingFileReadIsIoWithErrno2) {
  Result<std::string> text = read_file("/nonexistent/talvek/file");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), ErrorKind::Io);
  EXPECT_EQ(text.error().code().value(), 2);
  EXPECT_EQ(text.error().display(), "IO error: No such file or directory (os error 2)");
}

TEST(AffectedErrorTest, IoErrorConvertsImplicitly) {
  const AffectedError error = std::error_code(EACCES, std::generic_category());
  EXPECT_EQ(error.kind(), ErrorKind::Io);
  EXPECT_EQ(error.display(), "IO error: Permission denied (os error 13)");
}

Result<int> half(int n) {
  if (n % 2 != 0) return unexpected(AffectedError::other("odd"));
  return n / 2;
}

Result<int> quarter(int n) {
  TALVEK_TRY(int h, half(n));
  TALVEK_TRY(int q, half(h));
  return q;
}

TEST(AffectedErrorTest, TryMacroReturnsFirstError) {
  // half(8) gives 4 and half(4) gives 2, so both steps succeed.
  EXPECT_EQ(quarter(8).value(), 2);
  // half(6) gives 3, an odd number, so the second step fails and its error leaves quarter in place
  // of a value.
  EXPECT_EQ(quarter(6).error().display(), "odd");
}

}  // namespace
}  // namespace talvek
