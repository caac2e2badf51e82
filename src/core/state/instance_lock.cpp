#include "core/state/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "core/state/storage.h"

namespace hollin {
namespace {

constexpr std::string_view FILE_NAME = "instance.lock";
// current_holder() takes a shared lock for an instant; an exclusive attempt
// that meets it tries again this often before it calls the lock taken.
constexpr int ATTEMPTS = 5;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(20);

std::string system_text(int err) { return std::system_category().message(err); }

int open_lock_file(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// "<program> <pid>\n"; the program name is the rest of the line before the
// last blank.
LockHolder read_holder(int fd) {
  char buf[512];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  LockHolder holder;
  if (n <= 0) return holder;
  std::string_view text(buf, static_cast<std::size_t>(n));
  if (auto end = text.find('\n'); end != std::string_view::npos) {
    // A second line is the link's state; one cut short by a write in
    // progress is left out.
    std::string_view rest = text.substr(end + 1);
    if (auto line_end = rest.find('\n'); line_end != std::string_view::npos) {
      holder.link = std::string(rest.substr(0, line_end));
    }
    text = text.substr(0, end);
  }
  auto blank = text.rfind(' ');
  if (blank == std::string_view::npos) return LockHolder{};
  long pid = 0;
  auto digits = text.substr(blank + 1);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || pid <= 0) return LockHolder{};
  holder.program = std::string(text.substr(0, blank));
  holder.pid = pid;
  return holder;
}

// "<program> <pid>\n", then the link's state as a second line when given.
// Written over the old content, then cut to length: the first line, the
// same bytes each time, never reads short to someone reading meanwhile.
bool write_holder(int fd, std::string_view program, std::string_view link = {}) {
  std::string text = std::string(program) + " " + std::to_string(::getpid()) + "\n";
  if (!link.empty()) text += std::string(link) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

LockRefusal failure(const std::filesystem::path& path, int err) {
  return LockRefusal{std::nullopt, "Failed to lock " + path.string() + ": " + system_text(err)};
}

}  // namespace

std::filesystem::path instance_lock_path() { return get_settings_path().parent_path() / FILE_NAME; }

std::string describe(const LockHolder& holder) {
  if (holder.program.empty()) return "an unknown program";
  return holder.program + " (pid " + std::to_string(holder.pid) + ")";
}

std::expected<InstanceLock, LockRefusal> InstanceLock::acquire(const std::filesystem::path& path,
                                                               std::string_view program) {
  int fd = open_lock_file(path, O_RDWR | O_CREAT);
  if (fd < 0) return std::unexpected(failure(path, errno));
  InstanceLock held(fd, std::string(program));  // closes the file on every path below
  for (int attempt = 1;; ++attempt) {
    if (lock(fd, LOCK_EX) == 0) break;
    int err = errno;
    if (err != EWOULDBLOCK) return std::unexpected(failure(path, err));
    if (attempt == ATTEMPTS) {
      LockHolder holder = read_holder(fd);
      return std::unexpected(
          LockRefusal{holder, "Another Hollin instance is running: " + describe(holder)});
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
  // The name is only for messages; the lock is what counts.
  (void)write_holder(fd, program);
  return held;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(other.fd_), program_(std::move(other.program_)) {
  other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    program_ = std::move(other.program_);
    other.fd_ = -1;
  }
  return *this;
}

void InstanceLock::publish_link(std::string_view link) {
  // One line of its own whatever the text holds.
  std::string line(link);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (fd_ >= 0) (void)write_holder(fd_, program_, line);
}

InstanceLock::~InstanceLock() {
  // Closing the only descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<LockHolder> current_holder(const std::filesystem::path& path) {
  int fd = open_lock_file(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::optional<LockHolder> holder;
  if (lock(fd, LOCK_SH) != 0) {
    if (errno == EWOULDBLOCK) holder = read_holder(fd);
  }
  ::close(fd);  // also drops the shared lock when it was granted
  return holder;
}

}  // namespace hollin
