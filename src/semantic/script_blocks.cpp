// Finding the script blocks of component files, and masking what lies between them.
#include "semantic/script_blocks.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace talvek::semantic {

namespace {

using syntax::Language;

constexpr std::array<std::pair<std::string_view, ComponentFormat>, 4> kFormats{{
    {"vue", ComponentFormat::Vue},
    {"svelte", ComponentFormat::Svelte},
    {"astro", ComponentFormat::Astro},
    {"mdx", ComponentFormat::Mdx},
}};

// Script types that hold JavaScript; any other (JSON-LD, templates, import maps) is not code.
constexpr std::array<std::string_view, 10> kScriptTypes{
    "",           "module",           "text/javascript", "application/javascript", "text/ecmascript",
    "text/babel", "text/typescript", "application/typescript", "ts", "typescript"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// 1-based line of a byte offset, for error texts.
std::size_t line_of(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

AffectedError block_error(std::string_view text, std::size_t offset, std::string_view what) {
  return AffectedError::parse(fmt::format("{} at line {}", what, line_of(text, offset)));
}

struct Attribute {
  std::string name;  // lower case
  std::string value;
};

struct OpenTag {
  std::size_t content;  // first byte after the tag
  bool self_closing = false;
  std::vector<Attribute> attributes;

  const std::string* find(std::string_view name) const {
    for (const Attribute& attribute : attributes) {
      if (attribute.name == name) return &attribute.value;
    }
    return nullptr;
  }
};

// The attributes of a tag whose name ends before `i`, up to its `>`; nullopt when it never ends.
std::optional<OpenTag> read_open_tag(std::string_view text, std::size_t i) {
  OpenTag tag{};
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && is_space(text[i])) ++i;
    if (i >= n) return std::nullopt;
    if (text[i] == '>') {
      tag.content = i + 1;
      return tag;
    }
    if (text[i] == '/' && i + 1 < n && text[i + 1] == '>') {
      tag.content = i + 2;
      tag.self_closing = true;
      return tag;
    }
    const std::size_t name_start = i;
    while (i < n && !is_space(text[i]) && text[i] != '=' && text[i] != '>' && !(text[i] == '/' && i + 1 < n && text[i + 1] == '>')) ++i;
    if (i == name_start) ++i;  // a stray '/' or '='
    Attribute attribute{lower(text.substr(name_start, i - name_start)), {}};
    std::size_t j = i;
    while (j < n && is_space(text[j])) ++j;
    if (j < n && text[j] == '=') {
      ++j;
      while (j < n && is_space(text[j])) ++j;
      if (j < n && (text[j] == '"' || text[j] == '\'')) {
        const std::size_t close = text.find(text[j], j + 1);
        if (close == std::string_view::npos) return std::nullopt;
        attribute.value = std::string(text.substr(j + 1, close - j - 1));
        j = close + 1;
      } else {
        const std::size_t start = j;
        while (j < n && !is_space(text[j]) && text[j] != '>') ++j;
        attribute.value = std::string(text.substr(start, j - start));
      }
      i = j;
    }
    tag.attributes.push_back(std::move(attribute));
  }
}

// Whether `text` at `i` is `name` followed by a blank, `>` or `/` (the end of a tag name).
bool tag_name_at(std::string_view text, std::size_t i, std::string_view name) {
  if (text.substr(i, name.size()) != name) return false;
  const std::size_t after = i + name.size();
  return after < text.size() && (is_space(text[after]) || text[after] == '>' || text[after] == '/');
}

// The language of a script's `lang`, or nullopt for a language that is neither JS nor TS.
std::optional<Language> script_language(const OpenTag& tag, Language fallback) {
  const std::string* lang = tag.find("lang");
  if (lang == nullptr) {
    const std::string* type = tag.find("type");
    if (type != nullptr) {
      const std::string value = lower(*type);
      if (value == "ts" || value == "typescript" || value.ends_with("/typescript")) return Language::TypeScript;
    }
    return fallback;
  }
  const std::string value = lower(*lang);
  if (value.empty()) return fallback;
  if (value == "ts" || value == "typescript") return Language::TypeScript;
  if (value == "tsx") return Language::Tsx;
  if (value == "js" || value == "javascript" || value == "jsx" || value == "mjs") return Language::JavaScript;
  return std::nullopt;
}

// `<script>` elements from `from` on, outside HTML comments.
Result<void> find_script_tags(std::string_view text, std::size_t from, Language fallback, ScriptBlocks& out) {
  std::size_t i = from;
  while (i < text.size()) {
    const std::size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    if (text.substr(open, 4) == "<!--") {
      const std::size_t close = text.find("-->", open + 4);
      if (close == std::string_view::npos) break;  // the rest of the file is a comment
      i = close + 3;
      continue;
    }
    if (!tag_name_at(text, open + 1, "script")) {
      i = open + 1;
      continue;
    }
    std::optional<OpenTag> tag = read_open_tag(text, open + 7);
    if (!tag) return std::unexpected(block_error(text, open, "unclosed <script> tag"));
    std::size_t content_end = tag->content;
    std::size_t after = tag->content;
    if (!tag->self_closing) {
      std::size_t close = tag->content;
      for (;;) {
        close = text.find("</script", close);
        if (close == std::string_view::npos) return std::unexpected(block_error(text, open, "<script> without </script>"));
        const std::size_t end = close + 8;
        if (end >= text.size() || is_space(text[end]) || text[end] == '>') break;
        close = end;
      }
      content_end = close;
      const std::size_t gt = text.find('>', close);
      after = gt == std::string_view::npos ? text.size() : gt + 1;
    }
    i = after;
    const std::string* type = tag->find("type");
    if (type != nullptr && std::ranges::find(kScriptTypes, lower(*type)) == kScriptTypes.end()) continue;
    const std::optional<Language> language = script_language(*tag, fallback);
    if (!language) {
      return std::unexpected(block_error(text, open, fmt::format("<script> in language '{}'", *tag->find("lang"))));
    }
    if (const std::string* src = tag->find("src"); src != nullptr && !src->empty()) out.sources.push_back(*src);
    out.blocks.push_back({static_cast<std::uint32_t>(tag->content), static_cast<std::uint32_t>(content_end), *language});
  }
  return {};
}

// The end of the line that starts at `start` (its line feed, or the end of the text).
std::size_t line_end(std::string_view text, std::size_t start) {
  const std::size_t end = text.find('\n', start);
  return end == std::string_view::npos ? text.size() : end;
}

// Astro: the frontmatter between the `---` fences that open the file, then its script tags.
Result<void> find_astro_blocks(std::string_view text, ScriptBlocks& out) {
  std::size_t i = 0;
  if (text.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < text.size() && is_space(text[i])) ++i;
  std::size_t rest = 0;
  if (text.substr(i, 3) == "---") {
    const std::size_t open = i;
    const std::size_t content = i + 3;
    std::size_t line = line_end(text, content);
    for (;;) {
      if (line >= text.size()) return std::unexpected(block_error(text, open, "frontmatter without closing ---"));
      ++line;  // the start of the next line
      if (text.substr(line, 3) == "---") break;
      line = line_end(text, line);
    }
    out.blocks.push_back({static_cast<std::uint32_t>(content), static_cast<std::uint32_t>(line), Language::TypeScript});
    rest = line + 3;
  }
  return find_script_tags(text, rest, Language::TypeScript, out);
}

bool blank_line(std::string_view line) {
  return std::ranges::all_of(line, [](char c) { return is_space(c); });
}

// A line that opens an ESM block: `import` or `export` at its very start, then a word break.
bool esm_line(std::string_view line) {
  for (const std::string_view keyword : {std::string_view("import"), std::string_view("export")}) {
    if (!line.starts_with(keyword)) continue;
    if (line.size() == keyword.size()) return true;
    const char next = line[keyword.size()];
    if (is_space(next) || next == '{' || next == '*' || next == '"' || next == '\'') return true;
  }
  return false;
}

// MDX: the ESM blocks, outside fenced code (``` or ~~~, up to three spaces in).
void find_mdx_blocks(std::string_view text, ScriptBlocks& out) {
  char fence = 0;
  std::size_t fence_length = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = line_end(text, start);
    const std::string_view line = text.substr(start, end - start);
    std::size_t indent = 0;
    while (indent < line.size() && indent < 3 && line[indent] == ' ') ++indent;
    const std::string_view body = line.substr(indent);
    std::size_t run = 0;
    if (!body.empty() && (body[0] == '`' || body[0] == '~')) {
      while (run < body.size() && body[run] == body[0]) ++run;
    }
    if (fence != 0) {
      if (run >= fence_length && body[0] == fence && blank_line(body.substr(run))) fence = 0;
    } else if (run >= 3) {
      fence = body[0];
      fence_length = run;
    } else if (esm_line(line)) {
      std::size_t last = end;  // the end of the block's last line
      std::size_t next = end + 1;
      while (next < text.size()) {
        const std::size_t next_end = line_end(text, next);
        if (blank_line(text.substr(next, next_end - next))) break;
        last = next_end;
        next = next_end + 1;
      }
      out.blocks.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(last), Language::JavaScript});
      start = next;
      continue;
    }
    start = end + 1;
  }
}

bool plain(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  return c < 0x80 && c != '\n' && c != '\r';
}

void blank(std::string& out, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
  }
}

// [from, to) of `out` as `;/* ... */`. After a block the comment opens on the next line, so that
// a `//` comment that ends the block cannot swallow it.
void mask_stretch(std::string& out, std::size_t from, std::size_t to, bool after_block) {
  std::size_t first = from;
  if (after_block) {
    const std::size_t feed = out.find('\n', from);
    if (feed != std::string::npos && feed < to) first = feed + 1;
  }
  std::size_t open = std::string::npos;
  for (std::size_t i = first; i + 3 <= to; ++i) {
    if (plain(out, i) && plain(out, i + 1) && plain(out, i + 2)) {
      open = i;
      break;
    }
  }
  std::size_t close = std::string::npos;  // one past the comment's "*/"
  if (open != std::string::npos) {
    for (std::size_t i = to; i >= open + 5; --i) {
      if (plain(out, i - 2) && plain(out, i - 1)) {
        close = i;
        break;
      }
    }
  }
  if (close == std::string::npos) {
    blank(out, from, to);
    return;
  }
  blank(out, from, open);
  out[open] = ';';
  out[open + 1] = '/';
  out[open + 2] = '*';
  for (std::size_t i = open + 3; i + 1 < close - 2; ++i) {
    if (out[i] == '*' && out[i + 1] == '/') out[i + 1] = ' ';
  }
  out[close - 2] = '*';
  out[close - 1] = '/';
  blank(out, close, to);
}

}  // namespace

std::optional<ComponentFormat> component_format(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& [known, format] : kFormats) {
    if (extension == known) return format;
  }
  return std::nullopt;
}

Result<ScriptBlocks> extract_script_blocks(ComponentFormat format, std::string_view text) {
  ScriptBlocks out;
  switch (format) {
    case ComponentFormat::Vue:
    case ComponentFormat::Svelte: {
      Result<void> found = find_script_tags(text, 0, Language::JavaScript, out);
      if (!found) return std::unexpected(std::move(found.error()));
      break;
    }
    case ComponentFormat::Astro: {
      Result<void> found = find_astro_blocks(text, out);
      if (!found) return std::unexpected(std::move(found.error()));
      break;
    }
    case ComponentFormat::Mdx: find_mdx_blocks(text, out); break;
  }
  return out;
}

Language program_language(const std::vector<ScriptBlock>& blocks) {
  Language language = Language::JavaScript;
  for (const ScriptBlock& block : blocks) {
    if (block.language == Language::Tsx) return Language::Tsx;
    if (block.language == Language::TypeScript) language = Language::TypeScript;
  }
  return language;
}

std::string mask_outside_blocks(std::string_view text, const std::vector<ScriptBlock>& blocks) {
  std::string out(text);
  std::size_t at = 0;
  for (const ScriptBlock& block : blocks) {
    mask_stretch(out, at, block.start, at != 0);
    at = block.end;
  }
  mask_stretch(out, at, out.size(), at != 0);
  return out;
}

}  // namespace talvek::semantic
