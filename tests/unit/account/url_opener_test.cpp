/*
 * Follows an address from the opening functions to the program that receives it. The fixture
 * writes a shell script named xdg-open, which the tests bring in by changing PATH; the script
 * records what it was given, and the test iterates the main context until that file appears.
 * launch_default_handler is tried with awkward text and with no xdg-open to be found, open_url
 * with addresses it must refuse. PATH belongs to the whole process, so the destructor puts it
 * back.
 */
#include "core/account/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/own_env.h"
#include "support/account_net.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

// The unnamed stream is closed at the end of its statement, before the script can be run; Linux
// refuses to execute a file that is still open for writing.
void write_executable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Takes only parts ended by a NUL, so a single NUL byte gives one empty string, while an empty
// text gives no parts. Text after the last NUL is dropped.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// A scratch directory with a recording opener; PATH and the desktop's data
// directories point into it for the test's duration.
class OpenerTest : public ::testing::Test {
 protected:
  OpenerTest() : context_(g_main_context_new()) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/hollin-opener.XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // Copied into a string, because the pointer from g_getenv need not survive a later g_setenv.
    saved_path_ = g_getenv("PATH");
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "empty");
    // Records its pid on the first line, then every argument ended by NUL;
    // the file appears whole (renamed into place).
    write_executable(dir_ / "bin" / "xdg-open",
                     "#!/bin/sh\n"
                     "{ echo $$; printf '%s\\0' \"$@\"; } > \"" +
                         (dir_ / "record.tmp").string() +
                         "\"\n"
                         "mv \"" +
                         (dir_ / "record.tmp").string() + "\" \"" + (dir_ / "record").string() +
                         "\"\n");
  }
  ~OpenerTest() override {
    g_setenv("PATH", saved_path_.c_str(), TRUE);
    fs::remove_all(dir_);
    g_main_context_unref(context_);
  }

  GMainContext* context_;
  fs::path dir_;
  std::string saved_path_;
};

TEST_F(OpenerTest, HandsTheAddressOverAsOneArgumentAndReapsTheOpener) {
  // The old PATH stays behind the scratch directory because the script itself needs mv.
  g_setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), TRUE);
  // Appears only if a shell runs the touch command contained in some of the addresses.
  const fs::path marker = dir_ / "pwned";
  const std::string addresses[] = {
      "https://corvanta.com/wp-json/tovrin-auth/v1/google-login?tq_port=40000",
      "https://corvanta.com/?tq_sso_user=a%20b&tq_sso_token=x+y",
      "http://example.invalid/with space and\ttab",
      "it's \"quoted\" \\ back",
      "https://x/;touch " + marker.string() + ";",
      "$(touch " + marker.string() + ")",
      "`touch " + marker.string() + "`",
      "| touch " + marker.string() + " &",
      "-n",
      "",
      "nohandler-scheme:whatever",
  };
  for (const auto& address : addresses) {
    // Without this the file from the previous address would end the wait at once.
    fs::remove(dir_ / "record");
    const auto opened = launch_default_handler(address, context_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_TRUE(test::run_until(context_, [&] { return fs::exists(dir_ / "record"); })) << address;
    const std::string record = read_file(dir_ / "record");
    // The first line feed ends the pid, so the split is right whatever characters the address
    // holds.
    const std::size_t newline = record.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // An exited child keeps its /proc entry until its parent has waited for it; the entry going
    // away shows that this happened.
    const std::string pid = record.substr(0, newline);
    EXPECT_EQ(split_nul(record.substr(newline + 1)), std::vector<std::string>{address});
    // Reaped from the context: no zombie stays behind.
    EXPECT_TRUE(test::run_until(context_, [&] { return !fs::exists("/proc/" + pid); })) << pid;
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OpenerTest, FallsBackToTheDefaultHandlerThenReportsTheFailure) {
  // No xdg-open anywhere: GIO's default-handler launch is used, with a
  // handler for one scheme declared in private desktop directories.
  g_setenv("PATH", (dir_ / "empty").string().c_str(), TRUE);
  fs::create_directories(dir_ / "data" / "applications");
  fs::create_directories(dir_ / "config");
  // Written aside and renamed (PATH is empty here, hence /bin/mv), so the
  // test never reads a half-written file.
  // The handler also records its environment: variables this process set
  // for itself are not passed on this way either.
  set_own_env("HOLLIN_TEST_OWN_GIO", "ours");
  // The environment is written first and the arguments are renamed into place last, so once
  // "handled" exists, "env" is complete too.
  write_executable(dir_ / "handler", "#!/bin/sh\n/usr/bin/env > \"" + (dir_ / "env").string() +
                                         "\"\nprintf '%s\\0' \"$@\" > \"" +
                                         (dir_ / "handled.tmp").string() + "\" && /bin/mv \"" +
                                         (dir_ / "handled.tmp").string() + "\" \"" +
                                         (dir_ / "handled").string() + "\"\n");
  std::ofstream(dir_ / "data" / "applications" / "hollin-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test handler\nExec="
      << (dir_ / "handler").string() << " %u\nMimeType=x-scheme-handler/hollintest;\n";
  std::ofstream(dir_ / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/hollintest=hollin-test-handler.desktop\n";
  // GLib remembers these directories after first looking them up, so they are set before the
  // launch. The empty system directories keep handlers installed on the machine out, which is why
  // the unknown scheme further down finds none.
  g_setenv("XDG_DATA_HOME", (dir_ / "data").string().c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", (dir_ / "empty").string().c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (dir_ / "config").string().c_str(), TRUE);
  g_setenv("XDG_CONFIG_DIRS", (dir_ / "empty").string().c_str(), TRUE);

  const std::string address = "hollintest://sign in?x=$(id)";
  const auto opened = launch_default_handler(address, context_);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(test::run_until(context_, [&] { return fs::exists(dir_ / "handled"); }));
  EXPECT_EQ(split_nul(read_file(dir_ / "handled")), std::vector<std::string>{address});
  const std::string env = read_file(dir_ / "env");
  EXPECT_EQ(env.find("HOLLIN_TEST_OWN_GIO="), std::string::npos) << env;
  // Set with g_setenv and not set_own_env, so it is inherited. This rules out a handler started
  // with an empty environment, which would pass the check above as well.
  EXPECT_NE(env.find("\nXDG_DATA_HOME="), std::string::npos) << env;
  g_unsetenv("HOLLIN_TEST_OWN_GIO");

  const auto refused = launch_default_handler("hollin-nohandler:x", context_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Operation not supported");
}

// open_url hands over only what the address policy allows; a refused
// address starts nothing at all.
TEST_F(OpenerTest, OpenUrlStartsNothingForARefusedAddress) {
  // A working opener is in place, so a refusal comes from the address and not from a missing
  // program.
  g_setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), TRUE);
  for (const std::string refused :
       {"file:///etc/passwd", "/usr/bin/xterm", "/usr/share/applications/xterm.desktop",
        "javascript:alert(1)", "-n", ""}) {
    const auto opened = open_url(refused, context_);
    ASSERT_FALSE(opened.has_value()) << refused;
    // The address is repeated as given; for the empty one the text ends in a space.
    EXPECT_EQ(opened.error(), "Not allowed: open_url " + refused);
  }
  const std::string allowed = "https://corvanta.com/my-account/";
  ASSERT_TRUE(open_url(allowed, context_).has_value());
  ASSERT_TRUE(test::run_until(context_, [&] { return fs::exists(dir_ / "record"); }));
  const std::string record = read_file(dir_ / "record");
  EXPECT_EQ(split_nul(record.substr(record.find('\n') + 1)), std::vector<std::string>{allowed});
}

TEST_F(OpenerTest, ProgramsStartedDoNotInheritTheVariablesSetForThisProcess) {
  // Set here: kept from children. Set by the user first: their value stays
  // and is passed on.
  g_setenv("HOLLIN_TEST_USER_SET", "user", TRUE);
  // The variable already exists, so set_own_env leaves "user" in place and does not list the name
  // as its own.
  set_own_env("HOLLIN_TEST_USER_SET", "ours");
  set_own_env("HOLLIN_TEST_OWN", "ours");
  EXPECT_STREQ(g_getenv("HOLLIN_TEST_OWN"), "ours");
  EXPECT_STREQ(g_getenv("HOLLIN_TEST_USER_SET"), "user");
  const auto names = own_env_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "HOLLIN_TEST_OWN"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HOLLIN_TEST_USER_SET"), 0);

  const fs::path seen = dir_ / "seen";
  write_executable(dir_ / "bin" / "xdg-open",
                   "#!/bin/sh\n/usr/bin/env > \"" + (dir_ / "seen.tmp").string() +
                       "\" && /bin/mv \"" + (dir_ / "seen.tmp").string() + "\" \"" + seen.string() +
                       "\"\n");
  g_setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), TRUE);
  ASSERT_TRUE(open_url("https://corvanta.com/", context_).has_value());
  ASSERT_TRUE(test::run_until(context_, [&] { return fs::exists(seen); }));
  const std::string env = read_file(seen);
  // The equals sign keeps longer names that start the same, such as HOLLIN_TEST_OWN_GIO, from
  // matching.
  EXPECT_EQ(env.find("HOLLIN_TEST_OWN="), std::string::npos) << env;
  EXPECT_NE(env.find("\nHOLLIN_TEST_USER_SET=user\n"), std::string::npos) << env;

  g_unsetenv("HOLLIN_TEST_OWN");
  g_unsetenv("HOLLIN_TEST_USER_SET");
}

}  // namespace
}  // namespace hollin
