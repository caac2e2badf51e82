#include "core/printing/temp_file.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hollin {
namespace {

// Enough tries that only a directory flooded on purpose runs out.
constexpr int MAX_ATTEMPTS = 64;
constexpr std::size_t SUFFIX_BYTES = 9;  // "_" and random_suffix()
constexpr std::size_t HASH_CHARS = 16;   // of the SHA-256 that stands for a cut-off tail

std::string random_suffix() {
  static constexpr std::string_view CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 8> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Extremely unlikely; the exclusive open still prevents any clobbering.
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string out;
  for (unsigned char b : bytes) out += CHARS[b % CHARS.size()];
  return out;
}

std::string replace_all(std::string_view text, std::string_view from_chars) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [&](char c) { return from_chars.find(c) != std::string_view::npos; },
      '_');
  return out;
}

// The longest file name the directory's file system takes.
std::size_t name_max(const std::filesystem::path& dir) {
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// `stem` when it has at most `room` bytes; otherwise its head, cut on a UTF-8
// character boundary, "_" and a hash of the whole stem, so that different long
// stems still get different names and the same stem the same one. Empty when
// not even the hash fits.
std::string fitted(std::string_view stem, std::size_t room) {
  if (stem.size() <= room) return std::string(stem);
  if (room < HASH_CHARS + 1) return {};
  std::size_t head = room - HASH_CHARS - 1;
  // Back up over continuation bytes so no character is split.
  while (head > 0 && (static_cast<unsigned char>(stem[head]) & 0xC0) == 0x80) --head;
  g_autofree gchar* hash = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(stem.data()), stem.size());
  return std::string(stem.substr(0, head)) + "_" + std::string(hash, HASH_CHARS);
}

}  // namespace

std::filesystem::path temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

std::string job_file_stem(std::string_view job_id, std::string_view printer_name) {
  return "hollin_raw_job_" + replace_all(job_id, "/") + "_" + replace_all(printer_name, "/ ");
}

std::expected<TempFile, std::string> TempFile::create(const std::filesystem::path& dir,
                                                      std::string_view stem, std::string_view ext) {
  // A NUL would silently cut the name short.
  if (stem.find('\0') != std::string_view::npos || ext.find('\0') != std::string_view::npos ||
      dir.native().find('\0') != std::string::npos) {
    return std::unexpected(errno_text(EINVAL));
  }
  // Appended rather than "." + std::string(ext): GCC 12 warns falsely
  // (-Wrestrict) about a string built by inserting at its front.
  std::string dot_ext;
  if (!ext.empty()) {
    dot_ext = ".";
    dot_ext += ext;
  }
  // A stem too long for the file system (a long job id) is shortened, for the
  // plain name and separately for the names with a random suffix.
  const std::size_t max = name_max(dir);
  const std::size_t room = max > dot_ext.size() ? max - dot_ext.size() : 0;
  const std::string plain = fitted(stem, room);
  const std::string base = fitted(stem, room > SUFFIX_BYTES ? room - SUFFIX_BYTES : 0);
  if (plain.empty() != stem.empty() || base.empty() != stem.empty()) {
    return std::unexpected(errno_text(ENAMETOOLONG));
  }
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    std::string name = attempt == 0 ? plain : base + "_" + random_suffix();
    std::filesystem::path path = dir / (name + dot_ext);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  return std::unexpected(errno_text(EEXIST));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::release() noexcept {
  fd_.close();
  // A failure to delete is ignored: nothing useful can be done about it here.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::expected<void, std::string> TempFile::write(std::string_view bytes) {
  if (!fd_.valid()) return std::unexpected(errno_text(EBADF));
  return write_all(fd_.get(), bytes);
}

std::expected<void, std::string> TempFile::close() {
  if (fd_.close() != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> TempFile::keep_as(const std::filesystem::path& target) {
  if (auto closed = close(); !closed) return closed;
  if (path_.empty()) return std::unexpected(errno_text(EBADF));
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
  path_.clear();
  return {};
}

}  // namespace hollin
