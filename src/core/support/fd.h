#pragma once
// File descriptors: an owning descriptor, writing a whole buffer, reading a
// whole file, the system's text for an errno value, and the seam through
// which tests inject the faults a real disk will not produce on demand.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace hollin {

// The system calls writes and replacements go through. Tests swap a member to
// inject faults (a full disk, a failing rename); everything else uses the
// real calls.
struct FileOps {
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
FileOps& file_ops();

// The system's description of an errno value ("No such file or directory").
std::string errno_text(int error);

// Owns one file descriptor (or none, -1) and closes it when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result (0 or -1 with errno): a failed close
  // can mean lost data. EINTR counts as closed (Linux has released the
  // descriptor either way).
  int close();

 private:
  int fd_ = -1;
};

// Writes all of `data` through file_ops().write, again after EINTR and short
// writes. The error is errno_text of the failing write.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// The whole content of the regular file at `path` (symbolic links followed).
// A FIFO, socket or device there is refused with "not a regular file" before
// a read could block on it; a directory with "Is a directory". The error is
// the system's text otherwise.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace hollin
