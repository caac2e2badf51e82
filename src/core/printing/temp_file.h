#pragma once
// Private temporary files: created exclusively (never through a symlink or
// over another file), owner-only, and removed when their owner goes away.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace hollin {

// $TMPDIR when set and not empty, otherwise /tmp.
std::filesystem::path temp_dir();

// "hollin_raw_job_{job}_{printer}" with "/" (and, in the printer name, " ")
// replaced by "_".
std::string job_file_stem(std::string_view job_id, std::string_view printer_name);

// The system's text for an errno value ("No space left on device").
std::string system_text(int error);

class TempFile {
 public:
  // Creates "<dir>/<stem>.<ext>" with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600.
  // When that name is taken, a random suffix goes between stem and extension
  // (the extension stays last). A stem that would make the name too long for
  // the file system keeps its head and ends in "_" and 16 hex digits of its
  // SHA-256 instead. The error is the system's text.
  static std::expected<TempFile, std::string> create(const std::filesystem::path& dir,
                                                     std::string_view stem, std::string_view ext);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();  // closes and removes the file

  // Writes everything, retrying short writes and EINTR.
  std::expected<void, std::string> write(std::string_view bytes);
  // Closes the descriptor (the file stays until destruction); reports a
  // failed close, which on some file systems is where a write error shows.
  std::expected<void, std::string> close();

  // Closes the file and renames it to `target`, replacing whatever is there
  // (a symlink itself, never the file it points to). From then on the file
  // is no longer temporary: destruction leaves it in place.
  std::expected<void, std::string> keep_as(const std::filesystem::path& target);

  const std::filesystem::path& path() const { return path_; }

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace hollin
