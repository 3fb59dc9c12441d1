// Paths as '/'-separated strings, compared component by component: "a//b/", "a/./b" and "a/b"
// are the same path; a leading '/' makes a path absolute. No function here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvek {

// The components of a path: empty components and "." are dropped; a leading "/" is kept as "/".
std::vector<std::string_view> path_components(std::string_view path);

// As path_components, except that a leading "." is kept as a component of its own ("./a" is
// {".", "a"}; "a/./b" is still {"a", "b"}).
std::vector<std::string_view> path_components_keeping_leading_dot(std::string_view path);

// A project root or source root in the form it is compared in: its components joined with one '/',
// so "." components and repeated or trailing '/' go, and "", "." and "./" are all the workspace
// root "". ".." components and a leading '/' stay as written.
std::string normalize_root(std::string_view root);

bool path_equal(std::string_view a, std::string_view b);

// Whether `prefix`'s components are the leading components of `path` (every path starts with "").
bool path_starts_with(std::string_view path, std::string_view prefix);

// `path` without the leading components of `prefix`, joined with '/'; nullopt when it does not start with it.
std::optional<std::string> strip_path_prefix(std::string_view path, std::string_view prefix);

// Joins with one '/'; an absolute `tail` replaces `head`; an empty side yields the other.
std::string join_path(std::string_view head, std::string_view tail);

// The path without its last component ("" for a single relative component); nullopt for "" and "/".
std::optional<std::string_view> parent_path(std::string_view path);

// The last component; empty for "", "/" and paths ending in "..".
std::string_view file_name(std::string_view path);

// Resolves "." and ".." lexically ("a/b/../c" -> "a/c"); ".." above a relative start is kept,
// above "/" it is dropped. The result has no trailing '/'; an empty relative result is "".
std::string lexically_normal(std::string_view path);

}  // namespace talvek
