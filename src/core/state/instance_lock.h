#pragma once
// One holder of the broker link per user: an flock on a file in the data
// directory, held for the life of the desktop app or of `hollin-agent run`.
// The holder writes its program name and pid into the file, so a refused
// program can say who holds it. The kernel drops the lock when the holder
// exits, however it exits, so a stale file never blocks anyone.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hollin {

// <data dir>/corvanta/instance.lock (the directory is created when missing).
std::filesystem::path instance_lock_path();

struct LockHolder {
  std::string program;  // "" when the holder had not written its name yet
  long pid = 0;
  // The holder's broker link as it last published it ("connected",
  // "error: Timed out"); "" when it has published nothing.
  std::string link;
  bool operator==(const LockHolder&) const = default;
};

// "hollin-agent (pid 4242)", or "an unknown program" when nothing was written.
std::string describe(const LockHolder& holder);

struct LockRefusal {
  // Set when another process holds the lock; empty when the file itself
  // could not be opened or locked.
  std::optional<LockHolder> holder;
  // "Another Hollin instance is running: hollin-agent (pid 4242)", or
  // "Failed to lock <path>: <system text>".
  std::string message;
};

class InstanceLock {
 public:
  // Takes the lock without waiting and writes "<program> <pid>" into the file.
  static std::expected<InstanceLock, LockRefusal> acquire(const std::filesystem::path& path,
                                                          std::string_view program);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Writes the link's state beside the holder's name, for `status` to read
  // without talking to this process. Best effort: a failed write leaves the
  // last one.
  void publish_link(std::string_view link);

 private:
  explicit InstanceLock(int fd, std::string program) : fd_(fd), program_(std::move(program)) {}
  int fd_ = -1;
  std::string program_;
};

// Who holds the lock at `path` right now; nullopt when nobody does (or the
// file does not exist). Only a shared lock is tried, and only for an instant.
std::optional<LockHolder> current_holder(const std::filesystem::path& path);

}  // namespace hollin
