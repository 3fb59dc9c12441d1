#include "support/git_excludes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "support/environment.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"

namespace talvek {

namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// `path` taken from `base` when relative, without "." and ".." components.
std::string resolve_from(std::string_view base, std::string_view path) {
  return lexically_normal(join_path(base, path));
}

// The text of a small file, or nullopt when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
  Result<std::string> text = read_file_limited(path, 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads git configuration text one character at a time, with "\r\n" seen as "\n".
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  char peek() const {
    if (done()) return '\n';
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') return '\n';
    return text_[pos_];
  }
  char next() {
    const char c = peek();
    if (!done()) pos_ += (text_[pos_] == '\r' && c == '\n') ? 2 : 1;
    return c;
  }
  void skip_line() {
    while (!done() && next() != '\n') {
    }
  }
  void skip_blanks() {
    while (!done() && is_space(peek())) next();
  }

  // A section header after its "[": whether it names the `[core]` section itself (no subsection).
  // nullopt when the header is malformed.
  std::optional<bool> section_is_core() {
    std::string name;
    while (!done() && (is_alpha(peek()) || is_digit(peek()) || peek() == '-' || peek() == '.')) name += lower(next());
    bool subsection = false;
    if (is_space(peek())) {
      skip_blanks();
      if (next() != '"') return std::nullopt;
      subsection = true;
      for (;;) {
        if (done()) return std::nullopt;
        char c = next();
        if (c == '\n') return std::nullopt;
        if (c == '"') break;
        if (c == '\\') next();
      }
    }
    if (next() != ']') return std::nullopt;
    return name == "core" && !subsection;
  }

  // A value after its "=": leading blanks dropped, blanks outside quotes kept only between
  // non-blank text, comments after ";" or "#" outside quotes, escapes \\ \" \n \t \b and
  // backslash-newline continuation. nullopt when it is malformed (open quote, unknown escape).
  std::optional<std::string> value() {
    std::string out;
    std::size_t pending_spaces = 0;
    bool quoted = false;
    bool comment = false;
    for (;;) {
      if (done()) return quoted ? std::nullopt : std::optional(out);
      char c = next();
      if (c == '\n') return quoted ? std::nullopt : std::optional(out);
      if (comment) continue;
      if (!quoted && is_space(c)) {
        if (!out.empty()) ++pending_spaces;
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      out.append(pending_spaces, ' ');
      pending_spaces = 0;
      if (c == '\\') {
        switch (c = next()) {
          case '\n':
            continue;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'n':
            c = '\n';
            break;
          case '\\':
          case '"':
            break;
          default:
            return std::nullopt;
        }
        out += c;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      out += c;
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A path value as git expands it: "~" and "~/..." from $HOME.
std::string expand_home(std::string_view value, const std::string& home) {
  if (value == "~") return home;
  if (value.starts_with("~/")) return join_path(home, value.substr(2));
  return std::string(value);
}

}  // namespace

std::optional<GitRepository> find_git_repository(std::string_view dir) {
  std::string current(dir);
  for (;;) {
    const std::string dot_git = join_path(current, ".git");
    struct stat st {};
    if (::stat(dot_git.c_str(), &st) == 0) {
      std::optional<std::string> git_dir;
      if (S_ISDIR(st.st_mode)) {
        git_dir = dot_git;
      } else if (S_ISREG(st.st_mode)) {
        if (std::optional<std::string> text = read_small_file(dot_git)) {
          std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
          if (line.starts_with("gitdir:")) {
            line = trim(line.substr(7));
            if (!line.empty()) git_dir = resolve_from(current, line);
          }
        }
      }
      if (git_dir) {
        GitRepository repo{.top_level = current, .git_dir = *git_dir, .common_dir = *git_dir};
        if (std::optional<std::string> common = read_small_file(join_path(*git_dir, "commondir"))) {
          const std::string_view named = trim(*common);
          if (!named.empty()) repo.common_dir = resolve_from(*git_dir, named);
        }
        return repo;
      }
    }
    std::optional<std::string_view> parent = parent_path(current);
    if (!parent || parent->empty()) return std::nullopt;
    current = std::string(*parent);
  }
}

std::optional<std::string> config_excludes_file(std::string_view config_text) {
  std::optional<std::string> result;
  ConfigReader reader(config_text);
  bool in_core = false;
  while (!reader.done()) {
    const char c = reader.next();
    if (c == '\n' || is_space(c)) continue;
    if (c == '#' || c == ';') {
      reader.skip_line();
      continue;
    }
    if (c == '[') {
      std::optional<bool> core = reader.section_is_core();
      if (!core) return result;  // git refuses the rest of a file with a bad header
      in_core = *core;
      continue;
    }
    if (!is_alpha(c)) return result;
    std::string key(1, c);
    while (is_alpha(reader.peek()) || is_digit(reader.peek()) || reader.peek() == '-') key += reader.next();
    reader.skip_blanks();
    const char after = reader.peek();
    if (after == '=') {
      reader.next();
      reader.skip_blanks();
      std::optional<std::string> value = reader.value();
      if (!value) return result;
      if (in_core && equals_ignoring_case(key, "excludesfile")) result = std::move(*value);
    } else if (after == '\n' || after == '#' || after == ';') {
      reader.skip_line();  // a key without a value is boolean true; no path
    } else {
      return result;
    }
  }
  return result;
}

GitUserDirs GitUserDirs::from_environment() {
  GitUserDirs dirs;
  const std::shared_ptr<const Environment> environment = current_environment();
  if (const std::optional<std::string_view> home = environment->get("HOME")) dirs.home = *home;
  if (const std::optional<std::string_view> xdg = environment->get("XDG_CONFIG_HOME")) dirs.xdg_config_home = *xdg;
  return dirs;
}

std::string global_excludes_path(const GitUserDirs& dirs, std::string_view common_dir, std::string_view base_dir,
                                 std::vector<std::string>* errors) {
  const auto xdg_file = [&](std::string_view name) -> std::string {
    if (!dirs.xdg_config_home.empty()) return join_path(dirs.xdg_config_home, fmt::format("git/{}", name));
    if (!dirs.home.empty()) return join_path(dirs.home, fmt::format(".config/git/{}", name));
    return {};
  };
  std::vector<std::string> configs;
  if (std::string xdg = xdg_file("config"); !xdg.empty()) configs.push_back(std::move(xdg));
  if (!dirs.home.empty()) configs.push_back(join_path(dirs.home, ".gitconfig"));
  if (!common_dir.empty()) configs.push_back(join_path(common_dir, "config"));

  std::optional<std::string> setting;
  for (const std::string& config : configs) {
    Result<std::string> text = read_file_limited(config, 16 << 20);
    if (!text) {
      const std::error_code code = text.error().code();
      if (errors != nullptr && text.error().kind() == ErrorKind::Io && code.value() != ENOENT &&
          code.value() != ENOTDIR) {
        errors->push_back(fmt::format("failed to read git config {}: {}", config, os_error_text(code)));
      }
      continue;
    }
    if (std::optional<std::string> value = config_excludes_file(*text)) setting = std::move(value);
  }
  if (setting) {
    if (setting->empty()) return {};
    return resolve_from(base_dir, expand_home(*setting, dirs.home));
  }
  return xdg_file("ignore");
}

}  // namespace talvek
