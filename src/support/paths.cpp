#include "support/paths.hpp"

namespace talvek {

namespace {

std::vector<std::string_view> split_components(std::string_view path, bool keep_leading_dot) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && (part != "." || (keep_leading_dot && out.empty()))) out.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) { return split_components(path, false); }

std::vector<std::string_view> path_components_keeping_leading_dot(std::string_view path) {
  return split_components(path, true);
}

std::string normalize_root(std::string_view root) {
  std::string out;
  for (const std::string_view component : path_components(root)) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += component;
  }
  return out;
}

bool path_equal(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool path_starts_with(std::string_view path, std::string_view prefix) {
  const auto p = path_components(path);
  const auto q = path_components(prefix);
  if (q.size() > p.size()) return false;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

std::optional<std::string> strip_path_prefix(std::string_view path, std::string_view prefix) {
  const auto p = path_components(path);
  const auto q = path_components(prefix);
  if (q.size() > p.size()) return std::nullopt;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i]) return std::nullopt;
  }
  std::string out;
  for (std::size_t i = q.size(); i < p.size(); ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += p[i];
  }
  return out;
}

std::string join_path(std::string_view head, std::string_view tail) {
  if (head.empty() || (!tail.empty() && tail.front() == '/')) return std::string(tail);
  if (tail.empty()) return std::string(head);
  std::string out(head);
  if (out.back() != '/') out += '/';
  out += tail;
  return out;
}

std::optional<std::string_view> parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view{};
  if (slash == 0) return path.substr(0, 1);
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent;
}

std::string_view file_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing "." components do not name a file: "a/b/." is "a/b".
  while (path.ends_with("/.") || path == ".") {
    path.remove_suffix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last == ".." ? std::string_view{} : last;
}

std::string lexically_normal(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> stack;
  for (std::string_view part : path_components(path)) {
    if (part == "/") continue;
    if (part == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(part);
      }
      continue;
    }
    stack.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += '/';
    out += stack[i];
  }
  return out;
}

}  // namespace talvek
