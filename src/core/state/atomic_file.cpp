#include "core/state/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hollin {

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view data, mode_t mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / (path.filename().string() + ".tmp-XXXXXX")).string();

  // mkostemp creates the file with O_CREAT|O_EXCL and mode 0600.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno_text(errno));

  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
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
  if (dir_fd.valid()) ::fsync(dir_fd.get());
  return {};
}

}  // namespace hollin
