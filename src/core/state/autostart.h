#pragma once
// Start-at-login registration: one desktop-entry file in the user's autostart
// directory. The text builders are pure; the file operations touch only the
// entry file and its directory.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace hollin::autostart {

// The registration's name: the product name, also the entry file's base name.
inline constexpr std::string_view APP_NAME = "Corvanta";

// One Exec argument written as the Desktop Entry format wants it: '%' doubled,
// quoted (with '"', '`', '$' and '\' escaped) when it holds a reserved
// character, then escaped as a string value ('\' doubled, newline as "\n").
std::string exec_argument(std::string_view arg);

// The entry's eight lines, joined by '\n', with no final newline.
std::string desktop_entry(std::string_view app_name, std::string_view exec_path,
                          std::span<const std::string> args = {});

// <home>/.config/autostart/<app_name>.desktop
std::filesystem::path entry_path(const std::filesystem::path& home,
                                 std::string_view app_name = APP_NAME);

// $HOME, else the password database's home directory.
std::expected<std::filesystem::path, std::string> home_dir();

// The AppImage file when running from one ($APPIMAGE), else the path this
// program was installed at (see installed_path).
std::expected<std::string, std::string> executable_path();

// The path of the program behind `exe_link` (a /proc/<pid>/exe link). After an
// in-place upgrade the link reads "<path> (deleted)": the path without that
// suffix is returned when a program is installed there now. A program that
// was removed for good is an error, so no entry names a file that is gone.
std::expected<std::string, std::string> installed_path(const std::filesystem::path& exe_link);

// Creates the directory when missing and writes the entry (replacing it whole).
std::expected<void, std::string> enable(const std::filesystem::path& entry,
                                        std::string_view exec_path);
// Deletes the entry when it exists.
std::expected<void, std::string> disable(const std::filesystem::path& entry);
// True exactly when the entry file exists.
std::expected<bool, std::string> is_enabled(const std::filesystem::path& entry);

}  // namespace hollin::autostart
