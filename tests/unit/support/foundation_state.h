#pragma once
// Test helpers for the state file: a private data directory and scoped
// environment variables.
#include <filesystem>
#include <optional>
#include <string>

namespace hollin::test {

// Sets (or with nullopt unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory under /tmp that XDG_DATA_HOME points at for the scope;
// removed with everything in it afterwards.
class TempDataHome {
 public:
  TempDataHome();
  ~TempDataHome();
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_dir() const { return root_ / "corvanta"; }
  std::filesystem::path settings_path() const { return app_dir() / "settings.json"; }

  // Writes the state file (creating the application directory).
  void write_settings(const std::string& text) const;
  // The state file's content, or nullopt when there is none.
  std::optional<std::string> read_settings() const;

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnv> env_;
};

std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace hollin::test
