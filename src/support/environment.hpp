// The environment of the library's child processes and of the few variables it reads itself.
// The live `environ` is never read during a call: the host may change it on another thread at any
// time (a Node.js main thread writing process.env while a worker calls us), and a read racing a
// write is a use after free. The add-on hands over a copy made where reading is safe, before each
// call; until one is handed over (the developer tools, the unit tests, which have one thread that
// changes the environment), `environ` is copied at each read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvek {

class Environment {
 public:
  // Entries "NAME=value"; entries without "=" are dropped, and the first of a name wins.
  explicit Environment(std::vector<std::string> entries);

  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::string>& entries() const { return entries_; }

  // The entries a child process gets: these, without the variables that point git at another
  // repository, index or configuration than the one in the child's directory (what
  // `git rev-parse --local-env-vars` lists, as set by a git hook, say), and with git's messages
  // in English (LC_ALL=C), since some of them are read.
  std::vector<std::string> for_child() const;

 private:
  std::vector<std::string> entries_;
};

// Replaces the environment that later reads see (calls under way keep theirs).
void set_environment(std::shared_ptr<const Environment> environment);

// The environment set last; while none was set, a copy of `environ` made now.
std::shared_ptr<const Environment> current_environment();

}  // namespace talvek
