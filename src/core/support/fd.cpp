#include "core/support/fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace hollin {

FileOps& file_ops() {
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
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace hollin
