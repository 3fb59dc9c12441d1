// The library's single error type and the Result alias every fallible operation returns.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace talvek {

enum class ErrorKind { Io, Parse, FileNotFound, InvalidConfiguration, UnknownRevision, NotAGitRepository, Cancelled, Other };

// The kind's name as callers outside the library see it, and branch on: "Io", "Parse",
// "FileNotFound", "InvalidConfiguration", "UnknownRevision", "NotAGitRepository", "Cancelled",
// "Other".
// Stable across versions.
std::string_view error_kind_name(ErrorKind kind);

// A kind plus its payload. Io carries an operating-system error code; the others carry text.
class AffectedError {
 public:
  static AffectedError io(std::error_code code) { return AffectedError(ErrorKind::Io, {}, code); }
  static AffectedError io_errno(int errnum) { return io(std::error_code(errnum, std::generic_category())); }
  static AffectedError parse(std::string text) { return AffectedError(ErrorKind::Parse, std::move(text)); }
  static AffectedError file_not_found(std::string text) { return AffectedError(ErrorKind::FileNotFound, std::move(text)); }
  static AffectedError invalid_configuration(std::string text) {
    return AffectedError(ErrorKind::InvalidConfiguration, std::move(text));
  }
  static AffectedError other(std::string text) { return AffectedError(ErrorKind::Other, std::move(text)); }
  // A revision that names no commit, and a directory that git finds no repository in: displayed
  // as their text alone, like Other.
  static AffectedError unknown_revision(std::string text) {
    return AffectedError(ErrorKind::UnknownRevision, std::move(text));
  }
  static AffectedError not_a_git_repository(std::string text) {
    return AffectedError(ErrorKind::NotAGitRepository, std::move(text));
  }
  // A call stopped before its end (support/cancel.hpp).
  static AffectedError cancelled() { return AffectedError(ErrorKind::Cancelled, "The call was cancelled"); }

  // An input/output error converts implicitly into Io.
  AffectedError(std::error_code code) : AffectedError(ErrorKind::Io, {}, code) {}  // NOLINT(google-explicit-constructor)

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::error_code code() const { return code_; }

  // "IO error: {}", "Parse error: {}", "File not found: {}", "Invalid configuration: {}", or (the
  // other kinds) the text alone.
  std::string display() const;

 private:
  AffectedError(ErrorKind kind, std::string text, std::error_code code = {})
      : kind_(kind), text_(std::move(text)), code_(code) {}

  ErrorKind kind_;
  std::string text_;
  std::error_code code_;
};

// The operating system's message for an error code followed by its number: "{} (os error {})".
std::string os_error_text(std::error_code code);

template <class T>
using Result = std::expected<T, AffectedError>;

// Errors of the low-level readers (glob, JSON, JSONC, YAML): a message that callers embed in their own texts.
template <class T>
using TextResult = std::expected<T, std::string>;

using std::unexpected;

}  // namespace talvek

// Early return on failure: `TALVEK_TRY(auto value, expression);` or `TALVEK_TRY_VOID(expression);`.
// TALVEK_TRY declares a variable, so it stands as a statement of its own inside braces.
#define TALVEK_CONCAT_INNER(a, b) a##b
#define TALVEK_CONCAT(a, b) TALVEK_CONCAT_INNER(a, b)
#define TALVEK_TRY(decl, expr) TALVEK_TRY_IMPL(TALVEK_CONCAT(talvek_try_, __COUNTER__), decl, expr)
#define TALVEK_TRY_IMPL(tmp, decl, expr)              \
  auto tmp = (expr);                                  \
  if (!tmp) return ::std::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define TALVEK_TRY_VOID(expr)                                                   \
  do {                                                                          \
    auto talvek_try_void_ = (expr);                                             \
    if (!talvek_try_void_) return ::std::unexpected(std::move(talvek_try_void_).error()); \
  } while (false)
