// A `git` put in front of PATH for a test's lifetime, which records every argument vector it is
// run with and then runs the real git or a scripted answer.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_repo.hpp"

namespace talvek::testing {

using Invocation = std::vector<std::string>;

inline std::string real_git() {
  std::istringstream path(std::getenv("PATH"));
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = dir + "/git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "git";
}

// A `git` put in front of PATH for the test's lifetime. Every argument vector it is run with is
// recorded, as one line written at once (git may be run by several threads at a time); it then
// runs `body` (a shell script fragment, "$@" being git's arguments).
class GitOnPath {
 public:
  explicit GitOnPath(const std::string& body) {
    const std::string log = dir_.path("log");
    dir_.write("bin/git", "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line$a$(printf '\\037')\"; done\n"
                          "printf '%s\\n' \"$line\" >> '" + log + "'\n" + body + "\n");
    std::filesystem::permissions(dir_.path("bin/git"), std::filesystem::perms::owner_all);
    path_.emplace("PATH", dir_.path("bin") + ":" + std::getenv("PATH"));
  }

  // Records and runs the real git.
  static GitOnPath recorder() { return GitOnPath("exec '" + real_git() + "' \"$@\""); }

  // Answers `cat-file -s`, `cat-file -p` and `ls-tree` from the files size.*, content.* and
  // tree.* in its own directory (.out to stdout, .err to stderr, .rc the exit status).
  static GitOnPath scripted() {
    return GitOnPath(
        "d=$(dirname \"$0\")/..\n"
        "case \"$1 $2\" in 'cat-file -s') k=size;; 'cat-file -p') k=content;; *) k=tree;; esac\n"
        "[ -f \"$d/$k.out\" ] && cat \"$d/$k.out\"\n"
        "[ -f \"$d/$k.err\" ] && cat \"$d/$k.err\" >&2\n"
        "exit $(cat \"$d/$k.rc\" 2>/dev/null || echo 0)");
  }

  // Sets what the scripted git answers for `key` ("size", "content" or "tree").
  void answer(const std::string& key, const std::string& out, const std::string& err = "", int rc = 0) const {
    dir_.write(key + ".out", out);
    dir_.write(key + ".err", err);
    dir_.write(key + ".rc", std::to_string(rc));
  }

  std::vector<Invocation> invocations() const {
    std::vector<Invocation> out;
    std::ifstream in(dir_.path("log"));
    for (std::string line; std::getline(in, line);) {
      Invocation args;
      for (std::size_t start = 0, end; (end = line.find('\037', start)) != std::string::npos; start = end + 1) {
        args.push_back(line.substr(start, end - start));
      }
      out.push_back(args);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

}  // namespace talvek::testing
