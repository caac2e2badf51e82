/*
 * Turns start-at-login on and off by writing, deleting or looking for one desktop-entry file.
 * enable() builds the whole text with desktop_entry(), which passes the program path and its
 * arguments through exec_argument(), and hands it to replace_file(). disable() and is_enabled() go
 * by the file's presence, not its content. home_dir() and executable_path() try the environment
 * first and then ask the system. Nothing is remembered between calls, so the file itself is the
 * setting.
 */
#include "core/state/autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/state/atomic_file.h"
#include "core/support/fd.h"

namespace hollin::autostart {
namespace {

// Characters that force an Exec argument into double quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

// Escapes a value of the "string" type at file level.
std::string escape_string_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace

// The order of the steps matters: '%' is doubled, then the text is quoted, then escaped for the
// file, since a reader undoes the file's escaping first. For example a$b is quoted as "a\$b" and
// written as "a\\$b"; a single backslash ends up as four.
std::string exec_argument(std::string_view arg) {
  std::string unquoted;
  for (char ch : arg) {
    if (ch == '%') {
      unquoted += "%%";
    } else {
      unquoted += ch;
    }
  }
  // Testing the original text is enough, since doubling '%' adds no reserved character.
  if (arg.find_first_of(RESERVED) == std::string_view::npos) {
    return escape_string_value(unquoted);
  }
  std::string quoted = "\"";
  for (char ch : unquoted) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  quoted += '"';
  return escape_string_value(quoted);
}

std::string desktop_entry(std::string_view app_name, std::string_view exec_path,
                          std::span<const std::string> args) {
  std::string name(app_name);
  std::string exec = "Exec=" + exec_argument(exec_path) + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) exec += ' ';
    exec += exec_argument(args[i]);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         name + "\nComment=" + name + "startup script\n" + exec +
         "\nStartupNotify=false\n"
         "Terminal=false";
}

std::filesystem::path entry_path(const std::filesystem::path& home, std::string_view app_name) {
  return home / ".config" / "autostart" / (std::string(app_name) + ".desktop");
}

std::expected<std::filesystem::path, std::string> home_dir() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return std::unexpected(std::string("Failed to find the home directory"));
}

std::expected<std::string, std::string> executable_path() {
  // Inside an AppImage /proc/self/exe points into a temporary mount that goes away on exit, so the
  // entry has to name the AppImage file itself.
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && *image != '\0') {
    return image;
  }
  return installed_path("/proc/self/exe");
}

std::expected<std::string, std::string> installed_path(const std::filesystem::path& exe_link) {
  constexpr std::string_view DELETED = " (deleted)";
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink(exe_link, ec).string();
  if (ec) return std::unexpected("Failed to find the executable: " + ec.message());
  // The link's target names the running file as long as that file is still
  // there (whatever its name ends with).
  struct stat running {};
  struct stat named {};
  // stat() on the /proc link reaches the running file even after its name is gone. Equal device
  // and inode numbers therefore prove that the name still leads to this program, even if it really
  // ends in " (deleted)".
  if (::stat(exe_link.c_str(), &running) == 0 && ::stat(target.c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino) {
    return target;
  }
  if (target.ends_with(DELETED)) {
    // "/usr/bin/app (deleted)" has 22 characters; dropping the 10 of the suffix leaves
    // "/usr/bin/app", which must be a regular file now.
    std::string installed = target.substr(0, target.size() - DELETED.size());
    if (::stat(installed.c_str(), &named) == 0 && S_ISREG(named.st_mode)) return installed;
    return std::unexpected("Failed to find the executable: " + installed + " no longer exists");
  }
  return target;
}

std::expected<void, std::string> enable(const std::filesystem::path& entry,
                                        std::string_view exec_path) {
  const auto dir = entry.parent_path();
  std::error_code ec;
  // A directory that already exists is not an error here.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected("Failed to create autostart directory " + dir.string() + ": " +
                           ec.message());
  }
  // Replaced whole, so a failed write never leaves a half-written entry.
  auto written = replace_file(entry, desktop_entry(APP_NAME, exec_path), 0644);
  if (!written) {
    return std::unexpected("Failed to write autostart entry " + entry.string() + ": " +
                           written.error());
  }
  return {};
}

// An entry that is already gone counts as success, so repeated calls are harmless. If the entry is
// a symbolic link, the link goes and its target stays.
std::expected<void, std::string> disable(const std::filesystem::path& entry) {
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected("Failed to remove autostart entry " + entry.string() + ": " +
                           errno_text(errno));
  }
  return {};
}

std::expected<bool, std::string> is_enabled(const std::filesystem::path& entry) {
  struct stat st {};
  // lstat() does not follow links, so a dangling link still counts as enabled, matching what
  // disable() would remove.
  if (::lstat(entry.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected("Failed to check autostart entry " + entry.string() + ": " +
                         errno_text(errno));
}

}  // namespace hollin::autostart
