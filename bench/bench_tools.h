#pragma once
// Helpers shared by the benchmarks: a private scratch directory and a quiet
// runner for the CUPS command-line tools.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace hollin::bench {

// A fresh directory under /tmp for one run: the state file (XDG_DATA_HOME),
// staged documents (TMPDIR) and the simulated printers' debug files go there.
// Removed with everything in it afterwards.
struct Scratch {
  explicit Scratch(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    ::setenv("HOLLIN_DEBUG_PRINT_DIR", (dir / "debug").c_str(), 1);
    std::filesystem::create_directories(dir / "tmp");
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::filesystem::path dir;
};

// Runs a tool with its output discarded; its exit status, or -1.
inline int run_quiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hollin::bench
