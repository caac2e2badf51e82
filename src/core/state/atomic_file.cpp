#include "core/state/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace hollin {
namespace {

std::string system_text(int err) { return std::system_category().message(err); }

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: a failed close can mean lost data.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = file_ops().write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

FileOps& file_ops() {
  static FileOps ops{::write, ::fsync, ::rename};
  return ops;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view data) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / (path.filename().string() + ".tmp-XXXXXX")).string();

  // mkostemp creates the file with O_CREAT|O_EXCL and mode 0600.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(system_text(errno));

  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(system_text(err));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
  if (auto written = write_all(fd.get(), data); !written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  if (file_ops().fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (file_ops().rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

  // Make the rename itself durable. The new content is already in place, so a
  // directory that cannot be flushed (some file systems refuse) is not a
  // failure of the write.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

}  // namespace hollin
