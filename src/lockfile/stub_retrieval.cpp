// Placeholders until retrieval lands.
#include "lockfile/lockfile.hpp"
namespace talvek::lockfile {
std::string_view lockfile_file_name(LockfileKind kind) {
  switch (kind) {
    case LockfileKind::Npm: return "package-lock.json";
    case LockfileKind::Yarn: return "yarn.lock";
    case LockfileKind::Pnpm: return "pnpm-lock.yaml";
    case LockfileKind::Bun: return "bun.lock";
  }
  return {};
}
std::optional<LockfileKind> detect_lockfile(const std::string&) { return std::nullopt; }
Result<std::string> read_lockfile_at_head(const std::string&, LockfileKind) { return std::string(); }
Result<std::optional<std::string>> read_blob_at_revision(const std::string&, std::string_view, std::string_view) { return std::nullopt; }
Result<std::vector<std::string>> list_files_at_revision(const std::string&, std::string_view) { return std::vector<std::string>{}; }
Result<Manifests> collect_manifests(const std::string&, std::string_view) { return Manifests{}; }
}  // namespace talvek::lockfile
