#pragma once
// Replacing a file's whole content so that a crash at any moment leaves either
// the old or the new content on disk, never a mix, and never a moment where the
// file is readable by anyone but its owner.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/support/fd.h"

namespace hollin {

// Writes `data` to a new file next to `path` with permissions `mode`
// (owner-only unless asked otherwise), flushes it, renames it over `path` and
// flushes the directory, all through file_ops() (core/support/fd.h). The error
// is the system's description of the failing step; on failure `path` is
// untouched and the temporary file is gone.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view data, mode_t mode = 0600);

}  // namespace hollin
