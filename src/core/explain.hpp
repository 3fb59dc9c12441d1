// Why each project is affected: one reason per project, recorded while the analysis reaches it,
// the shortest one kept when it is reached again. Without explain nothing is recorded: the callers
// build a reason only when `Reasons::wanted` says so.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvek {

// One step of a chain from a changed symbol outwards: `file` uses `name` (the symbol of the step
// before) at line:column, and `uses` is the symbol of `file` that holds the use (empty when the use
// is in no symbol, or is a re-export). Line 0: the step has no position of its own (an exported
// symbol that uses the name, a barrel passing it on).
struct ReasonHop {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string name;
  std::string uses;
  std::vector<std::string> barrels;  // the re-exporting files the search for `name` passed
};

struct Reason {
  enum class Kind { ChangedFile, Symbol, GlobalInput, Lockfile, Asset, TsconfigAlias, Dependency, Widened, Removed };
  Kind kind = Kind::ChangedFile;
  // ChangedFile: the changed file; Symbol: the changed symbol's file; GlobalInput: the changed
  // input; Lockfile, Asset, TsconfigAlias: the file of the project that imports or spells it;
  // Widened: the file the analysis could not know; Removed: a file that imported a deleted module
  // or a removed re-export (with `name`, the name it took from there, when the trace starts at it).
  std::string file;
  std::uint32_t line = 0;  // Symbol: the changed line (0: deleted lines only); Asset, TsconfigAlias: where
  // Symbol: the changed name; GlobalInput: the pattern or named input; Lockfile: the package;
  // Asset: the asset's path; TsconfigAlias: the alias; Dependency: the affected project depended
  // on; Widened: why.
  std::string name;
  std::vector<ReasonHop> hops;  // Symbol
  std::string lockfile;         // Lockfile
  std::optional<std::string> from;
  std::optional<std::string> to;

  // Shorter reasons are kept: a changed file of the project's own first, a chain by its length.
  std::size_t length() const;
};

const char* reason_kind_name(Reason::Kind kind);

// A project that is not affected although one of its files imports from a changed file: the
// names it imports from there, none of which reaches a change.
struct NotAffected {
  std::string project;
  std::string file;
  std::uint32_t line = 0;
  std::string from;
  std::vector<std::string> names;
};

class Reasons {
 public:
  explicit Reasons(bool wanted) : wanted_(wanted) {}

  bool wanted() const { return wanted_; }

  // Keeps `reason` for `project` unless a reason no longer than it is kept already.
  void note(const std::string& project, Reason reason);

  // Calls `make()` for a reason only when reasons are wanted.
  template <class Make>
  void note_with(const std::string& project, Make&& make) {
    if (wanted_) note(project, make());
  }

  const std::map<std::string, Reason>& by_project() const { return reasons_; }
  std::map<std::string, Reason> take() { return std::move(reasons_); }

 private:
  bool wanted_;
  std::map<std::string, Reason> reasons_;
};

}  // namespace talvek
