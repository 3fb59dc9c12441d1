// A temporary directory filled from a table of files, removed when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

namespace talvek::testing {

// Makes a uniquely named directory on construction, writes files beneath it by relative path, and
// deletes the whole tree on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvek-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the pattern must be writable and afterwards holds the
    // real name.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::filesystem::canonical(pattern).string();
  }
  // Because the delegated constructor has finished by then, the destructor still removes the
  // directory if a write throws.
  explicit TempDir(std::initializer_list<std::pair<std::string, std::string>> files) : TempDir() { write(files); }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(const std::string& rel) const { return path_ + "/" + rel; }

  void write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path full = path(rel);
    // For "a/b.txt" this creates "a" first, since ofstream does not create directories.
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }
  void write(std::initializer_list<std::pair<std::string, std::string>> files) const {
    for (const auto& [rel, content] : files) write(rel, content);
  }

 private:
  std::string path_;
};

}  // namespace talvek::testing
