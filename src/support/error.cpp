#include "support/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace talvek {

std::string os_error_text(std::error_code code) {
  // std::error_code::message() of the generic/system category is strerror's text.
  return fmt::format("{} (os error {})", code.message(), code.value());
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Parse: return "Parse";
    case ErrorKind::FileNotFound: return "FileNotFound";
    case ErrorKind::InvalidConfiguration: return "InvalidConfiguration";
    case ErrorKind::UnknownRevision: return "UnknownRevision";
    case ErrorKind::NotAGitRepository: return "NotAGitRepository";
    case ErrorKind::Cancelled: return "Cancelled";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

std::string AffectedError::display() const {
  switch (kind_) {
    case ErrorKind::Io:
      return fmt::format("IO error: {}", os_error_text(code_));
    case ErrorKind::Parse:
      return fmt::format("Parse error: {}", text_);
    case ErrorKind::FileNotFound:
      return fmt::format("File not found: {}", text_);
    case ErrorKind::InvalidConfiguration:
      return fmt::format("Invalid configuration: {}", text_);
    case ErrorKind::UnknownRevision:
    case ErrorKind::NotAGitRepository:
    case ErrorKind::Cancelled:
    case ErrorKind::Other:
      return text_;
  }
  return text_;
}

}  // namespace talvek
