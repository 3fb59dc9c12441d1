#include "support/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "support/cancel.hpp"
#include "support/fs.hpp"
#include "support/git_excludes.hpp"
#include "support/ignore.hpp"
#include "support/paths.hpp"

namespace talvek {

// Override globs are ignore lines read the other way round: a plain line whitelists, a "!" line ignores.
struct Overrides::Rules {
  IgnoreRules lines{kWorkspaceGlobOptions};

  IgnoreMatch decide(std::string_view path, bool is_dir) const {
    switch (lines.match(path, is_dir)) {
      case IgnoreMatch::Ignored:
        return IgnoreMatch::Whitelisted;
      case IgnoreMatch::Whitelisted:
        return IgnoreMatch::Ignored;
      case IgnoreMatch::None:
        break;
    }
    return (lines.has_ignore_rule() && !is_dir) ? IgnoreMatch::Ignored : IgnoreMatch::None;
  }
};

Overrides::Overrides() : rules_(std::make_unique<Rules>()) {}
Overrides::~Overrides() = default;
Overrides::Overrides(Overrides&&) noexcept = default;
Overrides& Overrides::operator=(Overrides&&) noexcept = default;

TextResult<void> Overrides::add(std::string_view glob) {
  if (!rules_) rules_ = std::make_unique<Rules>();
  return rules_->lines.add_line(glob);
}

struct Walker::State {
  WalkOptions options;
};

Walker::Walker(WalkOptions options) : state_(std::make_unique<State>(State{std::move(options)})) {}
Walker::~Walker() = default;
Walker::Walker(Walker&&) noexcept = default;
Walker& Walker::operator=(Walker&&) noexcept = default;

namespace {

constexpr std::string_view kGitIgnoreName = ".gitignore";
constexpr std::string_view kDotIgnoreName = ".ignore";
// Open directory descriptors kept along the current path at most.
constexpr std::size_t kMaxHeldDescriptors = 64;

// Where, in a path buffer that starts with `dir` + "/", the paths relative to `dir` begin.
std::size_t relative_offset(std::string_view dir) { return dir == "/" ? 1 : dir.size() + 1; }

bool is_missing(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

// One walk: the path buffer, the stack of open directory listings and the ignore files of the
// directories along the current path.
class WalkRun {
 public:
  WalkRun(const WalkOptions& options, const std::function<void(const WalkEntry&)>& on_entry,
          const std::function<void(std::string_view)>& on_error)
      : options_(options), on_entry_(on_entry), on_error_(on_error) {}
  ~WalkRun() {
    for (std::size_t i = 0; i < open_; ++i) {
      if (frames_[i].fd >= 0) ::close(frames_[i].fd);
    }
  }
  WalkRun(const WalkRun&) = delete;
  WalkRun& operator=(const WalkRun&) = delete;

  void run() {
    if (!options_.root.starts_with('/')) {
      report(fmt::format("walk root {} is not an absolute path", options_.root));
      return;
    }
    const std::string root = lexically_normal(options_.root);
    // The buffer holds the directory being listed without a trailing '/'; the file system root is "".
    path_ = root == "/" ? std::string() : root;
    root_offset_ = relative_offset(root);
    if (options_.overrides.rules() != nullptr && !options_.overrides.rules()->lines.empty()) {
      overrides_ = options_.overrides.rules();
    }
    prepare_git(root);
    if (options_.parents) read_parent_ignore_files(root);
    if (!open_directory(1)) return;
    while (open_ > 0) {
      Frame& frame = frames_[open_ - 1];
      if (frame.next == frame.entries.size()) {
        if (frame.has_ignores) {
          if (ignores_.back().repo_boundary) --nested_repos_;
          ignores_.pop_back();
        }
        if (frame.fd >= 0) ::close(frame.fd);
        frame.fd = -1;
        --open_;
        continue;
      }
      const Listed listed = frame.entries[frame.next++];
      const std::size_t depth = frame.depth;
      path_.resize(frame.path_size);
      path_ += '/';
      path_.append(frame.names, listed.name_offset, listed.name_size);
      const bool is_dir = listed.kind == EntryKind::Directory;
      if (decide(is_dir) == IgnoreMatch::Ignored) continue;
      const std::string_view path(path_);
      on_entry_(WalkEntry{.path = path, .relative = path.substr(root_offset_), .kind = listed.kind, .depth = depth});
      if (is_dir) open_directory(depth + 1);
    }
  }

 private:
  struct Listed {
    std::uint32_t name_offset;
    std::uint32_t name_size;
    EntryKind kind;
  };
  // A directory being walked; frames are reused as the walk goes up and down.
  struct Frame {
    std::string names;  // the entries' names, back to back
    std::vector<Listed> entries;
    std::size_t next = 0;
    std::size_t path_size = 0;  // of the directory's path in the buffer
    std::size_t depth = 0;      // of its entries
    bool has_ignores = false;   // whether it pushed onto ignores_
    int fd = -1;                // kept open while its entries are walked (see kMaxHeldDescriptors)
  };
  // The ignore files of one directory on the current path.
  struct DirIgnores {
    std::size_t offset;  // where paths relative to the directory begin in the buffer
    IgnoreRules custom;
    IgnoreRules dot;
    IgnoreRules git;
    // A repository nested in the walk (a directory holding ".git", such as a submodule) starts
    // afresh: .gitignore files above it do not reach into it, and its own info/exclude applies.
    bool repo_boundary = false;
    IgnoreRules exclude;
  };

  void report(std::string message) {
    if (on_error_) on_error_(message);
  }

  std::string_view current_dir() const { return path_.empty() ? std::string_view("/") : std::string_view(path_); }

  // Finds the repository and reads info/exclude and the global excludes file.
  void prepare_git(const std::string& root) {
    if (!options_.git_ignore) return;
    std::optional<GitRepository> repo = find_git_repository(root);
    git_active_ = repo.has_value() || !options_.require_git;
    std::string base = repo ? repo->top_level : root;
    top_offset_ = relative_offset(base);
    if (repo) top_size_ = repo->top_level == "/" ? 0 : repo->top_level.size();
    if (repo) read_rules_file(join_path(repo->common_dir, "info/exclude"), repo_exclude_, false);
    std::vector<std::string> errors;
    const std::string global =
        global_excludes_path(GitUserDirs::from_environment(), repo ? repo->common_dir : "", base, &errors);
    for (std::string& error : errors) report(std::move(error));
    if (!global.empty()) read_rules_file(global, global_exclude_, false);
  }

  // The root's ancestors, outermost first, each pushed as one level below which everything is matched.
  void read_parent_ignore_files(const std::string& root) {
    std::vector<std::string_view> ancestors;
    for (std::optional<std::string_view> dir = parent_path(root); dir && !dir->empty(); dir = parent_path(*dir)) {
      ancestors.push_back(*dir);
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      const std::string_view dir = *it;
      DirIgnores ignores{.offset = relative_offset(dir), .custom = {}, .dot = {}, .git = {}};
      bool any = false;
      if (!options_.custom_ignore_filename.empty()) {
        any |= read_rules_file(join_path(dir, options_.custom_ignore_filename), ignores.custom, false);
      }
      if (options_.dot_ignore) any |= read_rules_file(join_path(dir, kDotIgnoreName), ignores.dot, false);
      const bool inside_repo = (dir == "/" ? 0 : dir.size()) >= top_size_;
      if (git_active_ && inside_repo) any |= read_rules_file(join_path(dir, kGitIgnoreName), ignores.git, true);
      if (any) ignores_.push_back(std::move(ignores));
    }
  }

  // Adds the rules of one ignore file; a missing file adds nothing. `no_symlink`: a symbolic link
  // is not read (git does not follow one for an in-tree .gitignore). Whether rules were added.
  bool read_rules_file(const std::string& path, IgnoreRules& rules, bool no_symlink) {
    if (no_symlink) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    }
    Result<std::string> text = read_file(path);
    if (!text) {
      const AffectedError& error = text.error();
      if (error.kind() == ErrorKind::Io && (is_missing(error.code().value()) || error.code().value() == EISDIR)) {
        return false;
      }
      report(error.kind() == ErrorKind::Io
                 ? fmt::format("failed to read ignore file {}: {}", path, os_error_text(error.code()))
                 : fmt::format("failed to read ignore file {}: {}", path, error.display()));
      return false;
    }
    std::vector<std::string> errors;
    rules.add_text(*text, &errors);
    for (const std::string& error : errors) report(fmt::format("invalid pattern in ignore file {}, {}", path, error));
    return !rules.empty();
  }

  // Lists the directory in the buffer into a new frame whose entries get `depth`, then reads the
  // ignore files it holds. False when it cannot be listed (reported).
  bool open_directory(std::size_t depth) {
    throw_if_cancelled();  // the open frames are closed by the destructor
    if (open_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[open_];
    frame.names.clear();
    frame.entries.clear();
    frame.next = 0;
    frame.path_size = path_.size();
    frame.depth = depth;
    frame.has_ignores = false;
    frame.fd = -1;

    const char* dir_path = path_.empty() ? "/" : path_.c_str();
    int fd = -1;
    if (open_ > 0 && frames_[open_ - 1].fd >= 0) {
      const Frame& parent = frames_[open_ - 1];
      // O_NOFOLLOW: an entry listed as a directory that became a symbolic link is still not followed.
      fd = ::openat(parent.fd, path_.c_str() + parent.path_size + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
      // The root may be reached through links; a directory found by the walk never is.
      const int nofollow = depth > 1 ? O_NOFOLLOW : 0;
      fd = ::open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    }
    if (fd < 0) {
      report(fmt::format("failed to read directory {}: {}", dir_path, os_error_text({errno, std::generic_category()})));
      return false;
    }
    std::optional<std::size_t> custom_at, dot_at, git_at;
    bool holds_git = false;
    for (;;) {
      // getdents64 straight into one reused buffer: no DIR allocation and no fstat per directory.
      const ssize_t size = ::getdents64(fd, listing_.data(), listing_.size());
      if (size <= 0) {
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) {
          report(fmt::format("failed to read directory {}: {}", dir_path, os_error_text({errno, std::generic_category()})));
        }
        break;
      }
      for (ssize_t at = 0; at < size;) {
        const auto* ent = reinterpret_cast<const dirent64*>(listing_.data() + at);
        at += ent->d_reclen;
        const std::string_view name(ent->d_name);
        if (name == "." || name == "..") continue;
        if (name == ".git") {
          holds_git = true;
          continue;
        }
        EntryKind kind;
        switch (ent->d_type) {
          case DT_REG:
            kind = EntryKind::File;
            break;
          case DT_DIR:
            kind = EntryKind::Directory;
            break;
          case DT_LNK:
            kind = EntryKind::Symlink;
            break;
          case DT_UNKNOWN: {
            struct stat st {};
            if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
              if (errno != ENOENT) {  // an entry removed since the listing is simply gone
                report(fmt::format("failed to read metadata of {}/{}: {}", path_, name,
                                   os_error_text({errno, std::generic_category()})));
              }
              continue;
            }
            kind = kind_of_mode(st.st_mode);
            break;
          }
          default:
            kind = EntryKind::Other;
            break;
        }
        const std::size_t index = frame.entries.size();
        if (name == kGitIgnoreName) {
          git_at = index;
        } else if (name == kDotIgnoreName) {
          dot_at = index;
        } else if (!options_.custom_ignore_filename.empty() && name == options_.custom_ignore_filename) {
          custom_at = index;
        }
        frame.entries.push_back(Listed{.name_offset = static_cast<std::uint32_t>(frame.names.size()),
                                       .name_size = static_cast<std::uint32_t>(name.size()),
                                       .kind = kind});
        frame.names.append(name);
      }
    }
    // Children open relative to this descriptor, which saves the kernel a path walk; past a
    // depth the descriptor is closed and children open by their whole path instead.
    if (open_ < kMaxHeldDescriptors) {
      frame.fd = fd;
    } else {
      ::close(fd);
    }
    ++open_;

    const auto readable = [&](const std::optional<std::size_t>& at, bool allow_symlink) {
      if (!at) return false;
      const EntryKind kind = frame.entries[*at].kind;
      return kind == EntryKind::File || (allow_symlink && kind == EntryKind::Symlink);
    };
    // The root's own repository was found by prepare_git; below it, a ".git" marks a nested one.
    std::optional<GitRepository> nested;
    if (holds_git && depth > 1 && options_.git_ignore) {
      nested = find_git_repository(current_dir());
      if (nested && nested->top_level != current_dir()) nested.reset();
    }
    const bool custom = !options_.custom_ignore_filename.empty() && readable(custom_at, true);
    const bool dot = options_.dot_ignore && readable(dot_at, true);
    const bool git = (git_active_ || nested_repos_ > 0 || nested) && readable(git_at, false);
    if (custom || dot || git || nested) {
      DirIgnores ignores{.offset = path_.size() + 1};
      const std::string dir_name(current_dir());
      bool any = false;
      if (custom) any |= read_rules_file(join_path(dir_name, options_.custom_ignore_filename), ignores.custom, false);
      if (dot) any |= read_rules_file(join_path(dir_name, kDotIgnoreName), ignores.dot, false);
      if (git) any |= read_rules_file(join_path(dir_name, kGitIgnoreName), ignores.git, false);
      if (nested) {
        ignores.repo_boundary = true;
        read_rules_file(join_path(nested->common_dir, "info/exclude"), ignores.exclude, false);
        ++nested_repos_;
      }
      if (any || nested) {
        ignores_.push_back(std::move(ignores));
        frames_[open_ - 1].has_ignores = true;
      }
    }
    return true;
  }

  // The decision for the entry in the buffer: the first source that says something.
  IgnoreMatch decide(bool is_dir) const {
    const std::string_view path(path_);
    if (overrides_ != nullptr) {
      const IgnoreMatch m = overrides_->decide(path.substr(root_offset_), is_dir);
      if (m != IgnoreMatch::None) return m;
    }
    for (IgnoreRules DirIgnores::*kind : {&DirIgnores::custom, &DirIgnores::dot}) {
      for (std::size_t i = ignores_.size(); i-- > 0;) {
        const IgnoreRules& rules = ignores_[i].*kind;
        if (rules.empty()) continue;
        const IgnoreMatch m = rules.match(path.substr(ignores_[i].offset), is_dir);
        if (m != IgnoreMatch::None) return m;
      }
    }
    // .gitignore files apply up to the innermost repository's top level, then its exclude files.
    const DirIgnores* repo = nullptr;
    for (std::size_t i = ignores_.size(); i-- > 0;) {
      const DirIgnores& level = ignores_[i];
      if (!level.git.empty()) {
        const IgnoreMatch m = level.git.match(path.substr(level.offset), is_dir);
        if (m != IgnoreMatch::None) return m;
      }
      if (level.repo_boundary) {
        repo = &level;
        break;
      }
    }
    if (repo == nullptr && !git_active_) return IgnoreMatch::None;
    const IgnoreRules& exclude = repo != nullptr ? repo->exclude : repo_exclude_;
    const std::size_t top = repo != nullptr ? repo->offset : top_offset_;
    if (!exclude.empty()) {
      const IgnoreMatch m = exclude.match(path.substr(top), is_dir);
      if (m != IgnoreMatch::None) return m;
    }
    if (!global_exclude_.empty()) return global_exclude_.match(path.substr(top), is_dir);
    return IgnoreMatch::None;
  }

  const WalkOptions& options_;
  const std::function<void(const WalkEntry&)>& on_entry_;
  const std::function<void(std::string_view)>& on_error_;

  std::string path_;
  std::size_t root_offset_ = 0;
  const Overrides::Rules* overrides_ = nullptr;
  bool git_active_ = false;   // the root is in a repository (or git rules apply without one)
  std::size_t nested_repos_ = 0;  // repository boundaries on ignores_
  std::size_t top_offset_ = 0;  // where paths relative to the repository's top level begin
  std::size_t top_size_ = 0;    // length of the top level's path ("/" and no repository count as 0)
  IgnoreRules repo_exclude_;
  IgnoreRules global_exclude_;
  std::vector<DirIgnores> ignores_;
  std::vector<Frame> frames_;
  std::size_t open_ = 0;
  std::vector<char> listing_ = std::vector<char>(64 * 1024);  // raw directory records
};

}  // namespace

void Walker::walk(const std::function<void(const WalkEntry&)>& on_entry,
                  const std::function<void(std::string_view message)>& on_error) const {
  if (!state_) return;
  WalkRun(state_->options, on_entry, on_error).run();
}

}  // namespace talvek
