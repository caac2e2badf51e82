/*
 * Gives a test its own data directory and puts the environment back afterwards. TempDataHome owns
 * a ScopedEnv for XDG_DATA_HOME, so the variable's earlier state returns when the directory goes.
 */
#include "support/foundation_state.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hollin::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied, since the pointer from getenv() may not survive the setenv() below. An empty old value
  // still counts as set and is restored as empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDataHome::TempDataHome() {
  std::string tmpl = "/tmp/hollin-state-XXXXXX";
  // mkdtemp() replaces the six X characters in this string, which then holds the real path.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  env_.emplace("XDG_DATA_HOME", root_.string());
}

TempDataHome::~TempDataHome() {
  // Restored first, so the variable never names a directory already deleted.
  env_.reset();
  std::error_code ec;
  // Make everything removable again, whatever a test did to the modes.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A directory gets its access bits before the iterator steps into it, so one a test had locked
    // can still be entered and emptied.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(root_, ec);
}

void TempDataHome::write_settings(const std::string& text) const {
  std::filesystem::create_directories(app_dir());
  write_file(settings_path(), text);
}

std::optional<std::string> TempDataHome::read_settings() const {
  return read_file(settings_path());
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace hollin::test
