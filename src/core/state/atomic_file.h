#pragma once
// Replacing a file's whole content so that a crash at any moment leaves either
// the old or the new content on disk, never a mix, and never a moment where the
// file is readable by anyone but its owner.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace hollin {

// The system calls the replacement goes through. Tests swap a member to inject
// faults a real disk will not produce on demand (a full disk, a failing
// rename); everything else uses the real calls.
struct FileOps {
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
FileOps& file_ops();

// Writes `data` to a new owner-only (0600) file next to `path`, flushes it,
// renames it over `path` and flushes the directory. The error is the system's
// description of the failing step; on failure `path` is untouched and the
// temporary file is gone.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view data);

}  // namespace hollin
