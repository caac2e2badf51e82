/*
 * Gives each descriptor a single owner and turns failed system calls into error texts or return
 * codes. write_all() goes through the replaceable table of file_ops(), while opening, reading and
 * closing call the system directly.
 */
#include "core/support/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace hollin {

FileOps& file_ops() {
  // One table for the whole process: a swapped member stays in force until it is put back.
  static FileOps ops{::write, ::fsync, ::rename};
  return ops;
}

std::string errno_text(int error) { return std::system_category().message(error); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // The member is -1 before the call returns, so the destructor cannot close a number that may
  // already belong to another file.
  int rc = ::close(std::exchange(fd_, -1));
  return rc != 0 && errno == EINTR ? 0 : rc;
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = file_ops().write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // After a short write of 4 bytes out of 10, the next round offers the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  struct stat st;
  // Asks the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  std::string text;
  // Only a hint: the loop reads until end of file, whatever size was reported.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace hollin
