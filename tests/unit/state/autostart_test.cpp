// The autostart entry's exact bytes, Exec escaping, and the file operations on
// a scratch home directory.
#include "core/state/autostart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace hollin::autostart;

namespace {

// Tests the desktop entry that starts the program at login: its text, the quoting on its Exec
// line, the executable it names, and its creation and removal on disk. ScratchDir supplies a home
// that is deleted afterwards, ScopedEnv changes a variable for one scope, and RunningCopy keeps a
// process alive so that its /proc link can be read after its file was replaced or removed. The
// file tests derive the entry's path from the scratch home, call enable or disable, and then look
// at what is on disk.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "hollin-autostart.XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, hence the writable buffer, and returns a
    // pointer into it; path_ takes its own copy before tmpl goes away.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    // With an error_code remove_all reports failure instead of throwing, and an exception leaving
    // a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for one scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. If old_ stays
    // empty the variable was unset, and the destructor unsets it again instead of leaving it as
    // "".
    if (const char* old = std::getenv(name)) old_ = old;
    // Null removes the variable, while "" keeps it set but empty; the APPIMAGE test needs both.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Without arguments the Exec line still ends in the space that would separate them.
TEST(DesktopEntry, IsEightLinesWithNoFinalNewline) {
  EXPECT_EQ(desktop_entry("Corvanta", "/usr/bin/hollin-app"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Corvanta\n"
            "Comment=Corvantastartup script\n"
            "Exec=/usr/bin/hollin-app \n"
            "StartupNotify=false\n"
            "Terminal=false");
}

// The newlines in the searched text pin the whole line: "--hidden" stays bare, "a b" is quoted for
// its space, and nothing follows the last argument.
TEST(DesktopEntry, LaunchArgumentsFollowTheSpace) {
  std::vector<std::string> args{"--hidden", "a b"};
  std::string entry = desktop_entry("Corvanta", "/opt/app", args);
  EXPECT_NE(entry.find("\nExec=/opt/app --hidden \"a b\"\n"), std::string::npos) << entry;
}

// Two layers of escaping add up. Inside quotes a backslash goes before a double quote, backtick,
// dollar or backslash, and then each backslash is doubled for the file, so a dollar gets two in
// front and a single backslash becomes four. A percent sign is doubled with or without quotes.
TEST(ExecArgument, EscapesAsTheDesktopEntryFormatRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases{
      {"/usr/bin/hollin-app", "/usr/bin/hollin-app"},
      {"/opt/my app/hollin", "\"/opt/my app/hollin\""},
      {"/opt/100%/hollin", "/opt/100%%/hollin"},
      {"/opt/100% done/x", "\"/opt/100%% done/x\""},
      {"/opt/say\"hi\"/x", "\"/opt/say\\\\\"hi\\\\\"/x\""},
      {"/opt/$HOME/x", "\"/opt/\\\\$HOME/x\""},
      {"/opt/`id`/x", "\"/opt/\\\\`id\\\\`/x\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/it's", "\"/opt/it's\""},
      {"/opt/a;b&c|d", "\"/opt/a;b&c|d\""},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"/opt/~user/(x)*?#<>", "\"/opt/~user/(x)*?#<>\""},
      {"/opt/ünïcode=ok", "/opt/ünïcode=ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_argument(c.in), c.out) << "input: " << c.in;
  }
}

TEST(EntryPath, IsUnderDotConfigAutostartIgnoringXdgConfigHome) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere");
  EXPECT_EQ(entry_path("/home/ann"), fs::path("/home/ann/.config/autostart/Corvanta.desktop"));
}

TEST(HomeDir, FollowsHome) {
  ScopedEnv home("HOME", "/home/zed");
  ASSERT_TRUE(home_dir().has_value());
  EXPECT_EQ(*home_dir(), fs::path("/home/zed"));
}

// An empty APPIMAGE counts like an unset one: both fall back to the link to the running test
// program.
TEST(ExecutablePath, IsTheAppImageWhenSetElseThisProgram) {
  {
    ScopedEnv image("APPIMAGE", "/home/ann/Apps/Corvanta.AppImage");
    EXPECT_EQ(executable_path().value(), "/home/ann/Apps/Corvanta.AppImage");
  }
  {
    ScopedEnv image("APPIMAGE", "");
    EXPECT_EQ(executable_path().value(), fs::read_symlink("/proc/self/exe").string());
  }
  {
    ScopedEnv image("APPIMAGE", nullptr);
    EXPECT_EQ(executable_path().value(), fs::read_symlink("/proc/self/exe").string());
  }
}

// A copy of sleep(1) started from `path`; ended with the object.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& path) {
    fs::copy_file("/bin/sleep", path);
    std::string program = path.string();
    // argv takes writable char pointers, so this is an array and not a literal. The process also
    // ends by itself after 30 seconds.
    char seconds[] = "30";
    char* argv[] = {program.data(), seconds, nullptr};
    // posix_spawn returns its error code, and pid_ is unspecified after a failure, so it is put
    // back to -1 for started() and the destructor.
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningCopy() {
    // kill with -1 would signal every process this user may signal, and with 0 the test's own
    // group. The waitpid below reaps the child so that no zombie stays.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  fs::path exe_link() const { return "/proc/" + std::to_string(pid_) + "/exe"; }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Linux adds " (deleted)" to the link's target once the running file is unlinked, also when a
// rename replaced it. The answer must be the plain path if a file stands there again, an error if
// none does, and the full name when the file is really called that.
TEST(InstalledPath, IsWhereTheProgramIsInstalledEvenAfterAnUpgrade) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> after_start;
    std::string answer;
  };
  const Case cases[] = {
      {"unchanged", "hollin-app", [](const fs::path&) {}, "found: hollin-app"},
      // The way a package manager upgrades: a new file renamed over the old.
      {"replaced in place", "hollin-app",
       [](const fs::path& path) {
         // Renaming leaves the running file's inode alone; opening a running executable for
         // writing would fail as busy.
         fs::copy_file("/bin/true", path.string() + ".new");
         fs::rename(path.string() + ".new", path);
       },
       "found: hollin-app"},
      {"removed", "hollin-app", [](const fs::path& path) { fs::remove(path); },
       "error: Failed to find the executable: hollin-app no longer exists"},
      {"a name that looks deleted", "hollin-app (deleted)", [](const fs::path&) {},
       "found: hollin-app (deleted)"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path path = dir.path() / c.file;
    RunningCopy program(path);
    ASSERT_TRUE(program.started()) << c.name;
    // Must come after the start and before the link is read, so that the file changes under a live
    // process.
    c.after_start(path);
    auto found = installed_path(program.exe_link());
    std::string text = found ? "found: " + *found : "error: " + found.error();
    // Shown relative to the scratch directory, whose name changes every run.
    const std::string prefix = dir.path().string() + "/";
    // Turns "found: <scratch>/hollin-app" into "found: hollin-app". The check keeps npos away from
    // erase, which would throw.
    if (auto at = text.find(prefix); at != std::string::npos) text.erase(at, prefix.size());
    EXPECT_EQ(text, c.answer) << c.name;
  }
}

TEST(AutostartFiles, EnableCreatesMissingDirectoriesAndWritesTheEntry) {
  ScratchDir home;
  const fs::path entry = entry_path(home.path());
  // Not even .config exists yet, and that is a plain false, not an error.
  EXPECT_EQ(is_enabled(entry).value(), false);

  ASSERT_TRUE(enable(entry, "/opt/my app/hollin").has_value());
  EXPECT_EQ(is_enabled(entry).value(), true);
  EXPECT_EQ(read_file(entry), desktop_entry("Corvanta", "/opt/my app/hollin"));
  // Nothing but the entry is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(entry.parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Corvanta.desktop"});
  EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
}

TEST(AutostartFiles, EnableOverwritesAnExistingEntryWhole) {
  ScratchDir home;
  const fs::path entry = entry_path(home.path());
  fs::create_directories(entry.parent_path());
  // Longer than the new entry, so leftover x's would show if the old content were not dropped. The
  // temporary stream closes at the end of this statement, before enable runs.
  std::ofstream(entry) << std::string(4096, 'x');
  ASSERT_TRUE(enable(entry, "/usr/bin/hollin-app").has_value());
  EXPECT_EQ(read_file(entry), desktop_entry("Corvanta", "/usr/bin/hollin-app"));
}

TEST(AutostartFiles, DisableRemovesTheEntryAndIsQuietWhenAbsent) {
  ScratchDir home;
  const fs::path entry = entry_path(home.path());
  ASSERT_TRUE(enable(entry, "/usr/bin/hollin-app").has_value());
  ASSERT_TRUE(disable(entry).has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(is_enabled(entry).value(), false);
  // A second removal finds no file and still succeeds.
  EXPECT_TRUE(disable(entry).has_value());
  EXPECT_TRUE(fs::exists(entry.parent_path()));
}

TEST(AutostartFiles, FailuresNameThePathAndTheCause) {
  ScratchDir home;
  // ~/.config is a plain file: nothing can be created below it.
  std::ofstream(home.path() / ".config") << "not a directory";
  const fs::path entry = entry_path(home.path());

  auto enabled = enable(entry, "/usr/bin/hollin-app");
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error(), "Failed to create autostart directory " +
                                 (home.path() / ".config/autostart").string() +
                                 ": Not a directory");
  // A plain file in the middle of the path means the entry is absent: false here, and success for
  // disable.
  EXPECT_EQ(is_enabled(entry).value(), false);
  EXPECT_TRUE(disable(entry).has_value());

  // The entry's own name is taken by a directory that is not empty.
  const fs::path entry2 = entry_path(home.path() / "h2");
  // This makes the entry's own name a directory and creates its parents too, so enable gets past
  // creating directories and fails at the write.
  fs::create_directories(entry2 / "inside");
  auto removed = disable(entry2);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(),
            "Failed to remove autostart entry " + entry2.string() + ": Is a directory");
  auto written = enable(entry2, "/usr/bin/hollin-app");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(),
            "Failed to write autostart entry " + entry2.string() + ": Is a directory");
  // The failed write left no temporary file behind.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry2.parent_path())) ++count;
  // The one name left is the directory standing in for the entry.
  EXPECT_EQ(count, 1u);
}

}  // namespace
