// The surface of a file as the index reads it: a component file as its program.
#include <algorithm>

#include "semantic/component_program.hpp"
#include "semantic/script_blocks.hpp"
#include "semantic/surface.hpp"

namespace talvek::semantic {

ModuleSurface scan_file_surface(std::string_view path, std::string_view text) {
  if (const std::optional<ComponentFormat> format = component_format(path)) {
    const ComponentProgram program = component_program(*format, path, text);
    ModuleSurface surface = scan_module_surface(program.text, program.language);
    if (!surface.unsure &&
        std::ranges::none_of(surface.exports, [](const ExportRecord& r) { return r.exported == "default"; })) {
      surface.exports.push_back({.exported = "default"});
    }
    return surface;
  }
  return scan_module_surface(text, syntax::language_for_path(path));
}

}  // namespace talvek::semantic
