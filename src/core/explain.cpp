#include "core/explain.hpp"

namespace talvek {

std::size_t Reason::length() const {
  switch (kind) {
    case Kind::ChangedFile:
      return 0;
    case Kind::Symbol:
      return 1 + hops.size();
    case Kind::Dependency:
      return 1000;  // only when nothing of its own reaches the project
    default:
      return 1 + hops.size();
  }
}

const char* reason_kind_name(Reason::Kind kind) {
  switch (kind) {
    case Reason::Kind::ChangedFile: return "changedFile";
    case Reason::Kind::Symbol: return "symbol";
    case Reason::Kind::GlobalInput: return "globalInput";
    case Reason::Kind::Lockfile: return "lockfile";
    case Reason::Kind::Asset: return "asset";
    case Reason::Kind::TsconfigAlias: return "tsconfigAlias";
    case Reason::Kind::Dependency: return "dependency";
    case Reason::Kind::Widened: return "widened";
    case Reason::Kind::Removed: return "removed";
  }
  return "unknown";
}

void Reasons::note(const std::string& project, Reason reason) {
  if (!wanted_) return;
  const auto found = reasons_.find(project);
  if (found == reasons_.end()) {
    reasons_.emplace(project, std::move(reason));
  } else if (reason.length() < found->second.length()) {
    found->second = std::move(reason);
  }
}

}  // namespace talvek
