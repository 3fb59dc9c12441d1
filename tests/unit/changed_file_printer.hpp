// How GoogleTest prints a ChangedFile in failure messages.
#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include "git/diff.hpp"

namespace talvek {

inline void PrintTo(const ChangedFile& file, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(file.path) << ", changed " << ::testing::PrintToString(file.changed_lines)
      << ", deleted " << ::testing::PrintToString(file.deleted_lines);
  if (file.kind == ChangeKind::Added) *os << ", added";
  if (file.kind == ChangeKind::Deleted) *os << ", deleted file";
  if (file.source) *os << ", from " << ::testing::PrintToString(*file.source);
  *os << "}";
}

}  // namespace talvek
