// The code inside component files (.vue, .svelte, .astro, .mdx): where their script blocks, Astro's
// frontmatter and MDX's import/export lines lie, and the file as one program that keeps that code
// at its own byte offsets, lines and columns while everything else reads as comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/syntax/tree.hpp"
#include "support/error.hpp"

namespace talvek::semantic {

enum class ComponentFormat : std::uint8_t { Vue, Svelte, Astro, Mdx };

// The format of a file by its extension (vue, svelte, astro, mdx), or nullopt.
std::optional<ComponentFormat> component_format(std::string_view path);

// The code of one block: [start, end) in the file, and the language it is written in.
struct ScriptBlock {
  std::uint32_t start;
  std::uint32_t end;
  syntax::Language language;

  bool operator==(const ScriptBlock&) const = default;
};

struct ScriptBlocks {
  std::vector<ScriptBlock> blocks;   // in file order, never overlapping
  std::vector<std::string> sources;  // the `src` of script tags, as written (modules the file loads)
};

// Vue and Svelte: every `<script>` (setup, context="module", module) outside HTML comments whose
// type is JavaScript; Astro: the `---` frontmatter, then its `<script>` tags; MDX: each run of
// lines from a line that starts with `import` or `export` to the next blank line, outside fenced
// code. A Parse error when a tag, a block or the frontmatter is not closed, or a script's `lang`
// is no dialect of JS or TS.
[[nodiscard]] Result<ScriptBlocks> extract_script_blocks(ComponentFormat format, std::string_view text);

// One language for all blocks: TSX when any block is TSX, else TypeScript when any is, else JavaScript.
syntax::Language program_language(const std::vector<ScriptBlock>& blocks);

// `text` of the same size with every byte of a block kept and each stretch between blocks made a
// comment, `;/* ... */` (a `*/` inside broken up), or blanks when it is too short; line breaks stay
// where they are. Inside a comment only ASCII bytes change; outside one every byte but a line
// break becomes a space.
std::string mask_outside_blocks(std::string_view text, const std::vector<ScriptBlock>& blocks);

}  // namespace talvek::semantic
