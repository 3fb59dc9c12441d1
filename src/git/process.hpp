// Child processes started from an argument vector, with both output streams captured whole.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace talvek {

struct ProcessOutput {
  bool success = false;  // exited normally with status 0
  int exit_status = -1;  // the exit status; -1 when the process was killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] looked up in the absolute directories of PATH, no shell) in `cwd` with the
// environment of current_environment() as Environment::for_child gives it, stdin from /dev/null; stdout and stderr are read concurrently to their end, then the child is
// reaped. The error is the reason the program could not be started (e.g. ENOENT for a program
// not on PATH or a missing `cwd`; EINVAL for an argument holding a NUL byte). Safe to call from
// several threads at once: no descriptor of this call reaches any child but as its 0, 1 and 2.
[[nodiscard]] std::expected<ProcessOutput, std::error_code> run_program(const std::vector<std::string>& argv,
                                                                        const std::string& cwd);

}  // namespace talvek
