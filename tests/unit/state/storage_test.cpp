// The state file on a real file system: path resolution, load messages, the
// durable save, the rejected-file copy, the log cap and the poisoned lock.
#include "core/state/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "core/state/atomic_file.h"
#include "core/support/utf8.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

using test::ScopedEnv;
using test::TempDataHome;

// The exact bytes a save writes for a default AppState, compared as whole text: two-space indent,
// this key order, no newline at the end. A new, renamed or reordered key in the serialiser fails
// many tests here until this text follows. Some tests also write it out as a valid existing file.
const std::string DEFAULT_TEXT =
    "{\n"
    "  \"settings\": {\n"
    "    \"selected_printers\": [],\n"
    "    \"broker_url\": \"\",\n"
    "    \"broker_client_id\": \"\",\n"
    "    \"socket_token\": \"\",\n"
    "    \"enable_notifications\": false\n"
    "  },\n"
    "  \"print_logs\": []\n"
    "}";

// Entries differ only in order_number, so a test can tell from the first and last number which
// entries a trim dropped. The fixed time keeps comparisons repeatable.
PrintLog entry(int n) {
  return PrintLog{0, "order " + std::to_string(n), "2026-01-01 00:00:00", "P", "success", "ok"};
}

// Loads with no secret store and returns the wrapper and what went to stderr.
std::pair<std::unique_ptr<AppStateWrapper>, std::string> load_capturing() {
  // The capture covers the load alone: it ends before the pair is returned, so messages from a
  // later save are not in the string.
  testing::internal::CaptureStderr();
  auto wrapper = AppStateWrapper::load(nullptr);
  return {std::move(wrapper), testing::internal::GetCapturedStderr()};
}

// The lambda returns a copy, so the caller compares a snapshot without holding the lock. The
// dereference needs an unpoisoned lock, since with_lock otherwise returns an error instead of a
// state.
AppState state_of(AppStateWrapper& w) {
  return *w.with_lock([](AppState& s) { return s; });
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask removes the file type bits that stat puts in the same field, so the result compares
  // directly with values such as 0600.
  return st.st_mode & 07777;
}

// Names in the application directory, to catch stray temporary files.
std::vector<std::string> app_dir_names(const TempDataHome& home) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home.app_dir())) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator gives no fixed order; sorting lets the tests compare against a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsPath, FollowsXdgDataHome) {
  TempDataHome home;
  std::string tmpl = "/tmp/hollin-cwd-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const std::filesystem::path cwd = tmpl;
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"absolute XDG", home.root().string(), "/nonexistent-home", home.settings_path()},
      {"relative XDG ignored", "rel/data", cwd.string(),
       cwd / ".local/share/corvanta/settings.json"},
      {"empty XDG ignored", "", cwd.string(), cwd / ".local/share/corvanta/settings.json"},
      {"no XDG", std::nullopt, cwd.string(), cwd / ".local/share/corvanta/settings.json"},
      {"no XDG, no HOME", std::nullopt, std::nullopt, "./corvanta/settings.json"},
  };
  auto old_cwd = std::filesystem::current_path();
  // The last case expects a path relative to the working directory, and the lookup creates the
  // directory it names. Running inside a scratch directory keeps that "./corvanta" out of the
  // place the tests were started from.
  std::filesystem::current_path(cwd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    auto path = get_settings_path();
    EXPECT_EQ(path, c.expected);
    // The lookup has a side effect that is part of its contract: the directory that will hold the
    // file exists when it returns.
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
  }
  // Had the relative value been joined to the working directory, even just to create it, "rel"
  // would have appeared here.
  EXPECT_FALSE(std::filesystem::exists(cwd / "rel"));
  // The working directory belongs to the whole process, so it is put back before the scratch
  // directory is deleted; otherwise later tests would run in a directory that is gone.
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(cwd);
}

TEST(StorageLoad, MissingFileIsSilentDefaultAndFirstSaveCreatesIt) {
  TempDataHome home;
  auto [w, err] = load_capturing();
  EXPECT_EQ(err, "");
  EXPECT_EQ(state_of(*w), AppState{});
  EXPECT_TRUE(std::filesystem::is_directory(home.app_dir()));
  // Loading creates the directory but not the file; only a save writes one.
  EXPECT_FALSE(std::filesystem::exists(home.settings_path()));

  ASSERT_TRUE(w->save());
  EXPECT_EQ(home.read_settings(), DEFAULT_TEXT);
  EXPECT_EQ(mode_of(home.settings_path()), 0600u);
  // The single name shows two things at once: no temporary file was left, and a missing file was
  // not treated as a rejected one, which would have added settings.json.bad.
  EXPECT_EQ(app_dir_names(home), std::vector<std::string>{"settings.json"});
}

// A load's stderr line ends naming the file it is about.
std::string naming_the_file(std::string line, const TempDataHome& home) {
  // Takes off the newline, adds the path and puts the newline back, so "missing field
  // `print_logs`\n" ends as "missing field `print_logs` (<path>)\n". The line must not be empty,
  // because pop_back on an empty string is undefined.
  line.pop_back();
  return line + " (" + home.settings_path().string() + ")\n";
}

// One rejected input. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores. The stderr line is given without the path, but with its
// newline.
struct BadFile {
  const char* name;
  std::string text;
  std::string stderr_line;
};

class StorageRejects : public testing::TestWithParam<BadFile> {};

// A rejected file loads as defaults with one stderr line, stays untouched
// until the first save, and that save keeps it as settings.json.bad.
TEST_P(StorageRejects, LoadsDefaultsAndKeepsTheFileAside) {
  TempDataHome home;
  home.write_settings(GetParam().text);
  auto [w, err] = load_capturing();
  EXPECT_EQ(err, naming_the_file(GetParam().stderr_line, home));
  EXPECT_EQ(state_of(*w), AppState{});
  // Checked before any save: loading by itself must leave the rejected file as it was, so a run
  // that saves nothing loses nothing.
  EXPECT_EQ(home.read_settings(), GetParam().text);

  ASSERT_TRUE(w->save());
  EXPECT_EQ(home.read_settings(), DEFAULT_TEXT);
  EXPECT_EQ(test::read_file(home.app_dir() / "settings.json.bad"), GetParam().text);
  EXPECT_EQ(app_dir_names(home), (std::vector<std::string>{"settings.json", "settings.json.bad"}));
}

// The log fields that stay valid in the rows below. order_id and message are left out so that a
// row can omit or spoil just one of them, and there is no comma at either end. It must stay above
// BAD_FILES, because objects in one source file are initialised in order of definition.
const std::string LOG_FIELDS =
    R"("order_number":"n","printed_at":"t","printer_name":"p","status":"s")";

// Each row pins the exact message. Columns count from 1: in BadJsonNamesLine the third line has
// two spaces, the 12-character key, a colon, a space and "[", which puts the stray comma at column
// 18. The two token rows check that the parser's quotation of the input is missing from the
// message, since it could carry the token to stderr. InvalidUtf8 is reported as a reading error,
// not a parse error.
const BadFile BAD_FILES[] = {
    {"Empty", "",
     "Error parsing settings: parse error at line 1, column 1: syntax error while parsing value - "
     "unexpected end of input; expected '[', '{', or a literal\n"},
    {"OnlySettings", R"({"settings":{"broker_client_id":"c"}})",
     "Error parsing settings: missing field `print_logs`\n"},
    {"LogWithoutOrderId", R"({"settings":{},"print_logs":[{)" + LOG_FIELDS + R"(,"message":"m"}]})",
     "Error parsing settings: missing field `order_id`\n"},
    {"NullMessage",
     R"({"settings":{},"print_logs":[{"order_id":0,)" + LOG_FIELDS + R"(,"message":null}]})",
     "Error parsing settings: invalid type: null, expected a string\n"},
    {"DuplicateKey", "{\n  \"settings\": {},\n  \"settings\": {},\n  \"print_logs\": []\n}",
     "Error parsing settings: duplicate field `settings`\n"},
    {"BadJsonNamesLine", "{\n  \"settings\": {},\n  \"print_logs\": [,]\n}",
     "Error parsing settings: parse error at line 3, column 18: syntax error while parsing value - "
     "unexpected ','; expected '[', '{', or a literal\n"},
    {"TruncatedTokenNotQuoted", "{\"settings\":{\"socket_token\":\"secret-tok",
     "Error parsing settings: parse error at line 1, column 40: syntax error while parsing value "
     "- invalid string: missing closing quote\n"},
    {"QuotedInputDropped", "{\"settings\":{\"socket_token\":\"t\"}, \"print_logs\":[]} x",
     "Error parsing settings: parse error at line 1, column 52: syntax error while parsing value "
     "- invalid literal; expected end of input\n"},
    {"InvalidUtf8", "{\"settings\":{\"broker_url\":\"\xff\"},\"print_logs\":[]}",
     "Error reading settings: stream did not contain valid UTF-8\n"},
};
// The generator turns each row's name into the test's suffix, so a failure shows "Empty" or
// "NullMessage" rather than an index.
INSTANTIATE_TEST_SUITE_P(Table, StorageRejects, testing::ValuesIn(BAD_FILES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StorageLoad, BadCopyReplacesAnOlderOneAndOnlyTheFirstSaveMovesIt) {
  TempDataHome home;
  home.write_settings("not json");
  test::write_file(home.app_dir() / "settings.json.bad", "older");
  auto [w, err] = load_capturing();
  ASSERT_NE(err, "");
  ASSERT_TRUE(w->save());
  // The change gives the second save a different text to write. If that save moved the file aside
  // again, settings.json.bad would hold the defaults from the first save instead of "not json".
  ASSERT_TRUE(w->with_lock([](AppState& s) { s.settings.broker_url = "wss://b"; }));
  ASSERT_TRUE(w->save());
  EXPECT_EQ(test::read_file(home.app_dir() / "settings.json.bad"), "not json");
}

TEST(StorageLoad, GoodFileLoadsUnchangedAndUnknownKeysGoOnSave) {
  TempDataHome home;
  std::string logs;
  for (int i = 0; i < 250; ++i) {
    // The comma goes before each entry except the first, so the joined text is a valid array body.
    logs += (i ? "," : "") + to_compact(to_json(entry(i)));
  }
  home.write_settings(
      R"({"version":3,"settings":{"selected_printers":["A"],"x":1},"print_logs":[)" + logs + "]}");
  auto [w, err] = load_capturing();
  EXPECT_EQ(err, "");
  auto state = state_of(*w);
  EXPECT_EQ(state.settings.selected_printers, std::vector<std::string>{"A"});
  // Loading does not apply the cap: all 250 entries are still there, and the next append is what
  // trims them.
  EXPECT_EQ(state.print_logs.size(), 250u);

  ASSERT_TRUE(w->append_print_log(entry(250)));
  state = state_of(*w);
  // 250 loaded plus 1 appended makes 251, so the oldest 51, "order 0" to "order 50", are dropped
  // and the list starts at "order 51".
  ASSERT_EQ(state.print_logs.size(), 200u);
  EXPECT_EQ(state.print_logs.front().order_number, "order 51");
  EXPECT_EQ(state.print_logs.back().order_number, "order 250");

  ASSERT_TRUE(w->save());
  auto text = *home.read_settings();
  EXPECT_EQ(text.find("version"), std::string::npos);
  // The search includes the quotes, because a bare x could turn up inside other text.
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "settings.json.bad"));
  EXPECT_EQ(*parse_app_state(text), state);
}

TEST(StorageLoad, AppendTrimsToTheNewest200) {
  AppStateWrapper w(AppState{}, nullptr);
  for (int i = 1; i <= 201; ++i) ASSERT_TRUE(w.append_print_log(entry(i)));
  auto logs = state_of(w).print_logs;
  // Of entries 1 to 201 just the first is dropped, which leaves "order 2" to "order 201": an
  // append one past the cap removes one entry from the front.
  ASSERT_EQ(logs.size(), MAX_PRINT_LOGS);
  EXPECT_EQ(logs.front().order_number, "order 2");
  EXPECT_EQ(logs.back().order_number, "order 201");
}

// max counts bytes, not characters, and the marker's own bytes count towards it.
struct CutCase {
  std::string text;
  std::size_t max;
  std::string expected;
};

// The marker takes 3 bytes, so with a maximum of 8 a longer text keeps at most 5. For "1234ééé"
// (10 bytes) the fifth byte is the first half of an "é", so the cut steps back to 4 and the result
// has 7 bytes. With three euro signs one fits in 5 bytes and two need 6, so one stays. With a
// maximum of 2 the marker still appears whole, so the result can exceed a maximum below 3.
TEST(LogTexts, CutOnACharacterBoundaryWithAMarker) {
  const CutCase cases[] = {
      {"", 8, ""},
      {"12345678", 8, "12345678"},
      {"123456789", 8, "12345\u2026"},
      // "é" is two bytes: the cut never splits it.
      {"1234\u00e9\u00e9\u00e9", 8, "1234\u2026"},
      {"\u20ac\u20ac\u20ac", 8, "\u20ac\u2026"},
      {"\U0001F5A8\U0001F5A8", 6, "\u2026"},
      {"abcdef", 2, "\u2026"},
  };
  for (const auto& c : cases) {
    const std::string cut = cut_utf8(c.text, c.max);
    EXPECT_EQ(cut, c.expected) << c.text << " / " << c.max;
    EXPECT_TRUE(is_valid_utf8(cut)) << c.text;
  }
}

// A broker title of 1 MiB in every entry of a full log: each text is cut to
// a few KiB, so the file stays small and loads back as written.
TEST(LogTexts, HugeTextsAreCutBeforeTheyReachTheFile) {
  TempDataHome home;
  AppStateWrapper w(AppState{}, nullptr);
  const std::string huge = std::string(1 << 20, 'x');
  for (std::size_t i = 0; i < MAX_PRINT_LOGS; ++i) {
    ASSERT_TRUE(w.append_print_log(
        PrintLog{0, "Job " + huge, "2026-01-01 00:00:00", "\u00e9" + huge, "error", huge + huge}));
  }
  ASSERT_TRUE(w.save());
  const auto size = std::filesystem::file_size(home.settings_path());
  // The bound allows three cut texts per entry, order number, printer name and message, plus 256
  // bytes for the keys, the short fields and the indentation.
  EXPECT_LE(size, MAX_PRINT_LOGS * (3 * MAX_LOG_TEXT_BYTES + 256)) << size;

  const auto logs = parse_app_state(*home.read_settings())->print_logs;
  ASSERT_EQ(logs.size(), MAX_PRINT_LOGS);
  // The kept length is the limit minus the 3-byte marker and the prefix: 4 bytes for "Job " gives
  // 7, the two-byte "é" below gives 5, and the message without a prefix gives 3.
  EXPECT_EQ(logs.back().order_number, "Job " + std::string(MAX_LOG_TEXT_BYTES - 7, 'x') + "\u2026");
  EXPECT_EQ(logs.back().printer_name,
            "\u00e9" + std::string(MAX_LOG_TEXT_BYTES - 5, 'x') + "\u2026");
  EXPECT_EQ(logs.back().message, std::string(MAX_LOG_TEXT_BYTES - 3, 'x') + "\u2026");
  EXPECT_EQ(logs.back().status, "error");
  // A text that fits is kept whole.
  ASSERT_TRUE(
      w.append_print_log(PrintLog{0, std::string(MAX_LOG_TEXT_BYTES, 'y'), "", "", "", ""}));
  // The limit is inclusive: a text of exactly MAX_LOG_TEXT_BYTES gets neither cut nor marker.
  EXPECT_EQ(state_of(w).print_logs.back().order_number, std::string(MAX_LOG_TEXT_BYTES, 'y'));
}

// A file written before the cut existed loads with its texts cut.
TEST(LogTexts, OversizedEntriesInAnOldFileAreCutAtLoad) {
  TempDataHome home;
  const std::string huge(100000, 'z');
  home.write_settings(R"({"settings":{},"print_logs":[)" +
                      to_compact(to_json(PrintLog{0, huge, "t", "P", "success", "ok"})) + "]}");
  auto [w, err] = load_capturing();
  EXPECT_EQ(err, "");
  // The state is read before any save, so the cut seen here was made while loading.
  EXPECT_EQ(state_of(*w).print_logs.at(0).order_number,
            std::string(MAX_LOG_TEXT_BYTES - 3, 'z') + "\u2026");
}

TEST(StorageSave, DirectoryInPlaceOfTheFile) {
  TempDataHome home;
  std::filesystem::create_directories(home.settings_path());
  auto [w, err] = load_capturing();
  EXPECT_EQ(err, naming_the_file("Error reading settings: Is a directory\n", home));
  // Unlike other unreadable content, a directory is not moved aside: the save fails, and the
  // listing below shows neither a settings.json.bad nor a leftover temporary file.
  auto saved = w->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to write settings: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(home.settings_path()));
  EXPECT_EQ(app_dir_names(home), std::vector<std::string>{"settings.json"});
}

// A FIFO would block a reader until some writer came; it is refused at once
// and moved aside by the first save like any rejected file.
TEST(StorageLoad, FifoInPlaceOfTheFileIsRefusedWithoutBlocking) {
  TempDataHome home;
  std::filesystem::create_directories(home.app_dir());
  ASSERT_EQ(::mkfifo(home.settings_path().c_str(), 0600), 0);
  auto [w, err] = load_capturing();
  EXPECT_EQ(err, naming_the_file("Error reading settings: not a regular file\n", home));
  EXPECT_EQ(state_of(*w), AppState{});
  ASSERT_TRUE(w->save());
  EXPECT_EQ(home.read_settings(), DEFAULT_TEXT);
  // The check on the file type shows that the FIFO itself was renamed. Copying its contents would
  // have meant opening it for reading, with the same risk of blocking.
  EXPECT_TRUE(std::filesystem::is_fifo(home.app_dir() / "settings.json.bad"));
}

TEST(StorageSave, FileNamedCorvantaWhereTheDirectoryShouldBe) {
  TempDataHome home;
  test::write_file(home.app_dir(), "i am a file");
  auto [w, err] = load_capturing();
  // Something other than a directory in the path counts as a missing file at load, so there is no
  // message; the problem first shows when saving.
  EXPECT_EQ(err, "");
  EXPECT_EQ(state_of(*w), AppState{});
  // The second round checks that a failed save changes nothing for the next one: same error, and
  // the obstructing file is still intact.
  for (int i = 0; i < 2; ++i) {
    auto saved = w->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to write settings: Not a directory");
  }
  EXPECT_EQ(test::read_file(home.app_dir()), "i am a file");
}

// Permission failures need an ordinary user (root reads and writes through
// modes): the child drops to "nobody" and reports what it saw through a pipe.
TEST(StorageSave, UnreadableFileInAReadOnlyDirectory) {
  TempDataHome home;
  home.write_settings(DEFAULT_TEXT);
  const uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    // The child must own all three paths, so that it can pass through the root and the owner bits
    // set below are the ones that apply to it. Mode 0000 stops the read, and 0500 lets it enter
    // the directory but not create a file there.
    for (const auto& p : {home.root(), home.app_dir(), home.settings_path()}) {
      ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    }
  }
  ::chmod(home.settings_path().c_str(), 0000);
  ::chmod(home.app_dir().c_str(), 0500);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    // The group goes first: once the process has given up the root user it may no longer change
    // its group. Exit status 3 sets a failed drop apart from a failed test.
    if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
    auto [w, err] = load_capturing();
    auto saved = w->save();
    // The load's line already ends in a newline, so the report is two lines: the load message,
    // then the save result. The child leaves through _exit, so it does not run the parent's
    // cleanup of the shared temporary directory.
    std::string report = err + (saved ? "saved" : saved.error()) + "\n";
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[256];
  // Reads until end of file, which comes only when every write end is closed. That is why the
  // parent closes its own copy first; otherwise this loop would wait forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(report, naming_the_file("Error reading settings: Permission denied\n", home) +
                        "Failed to write settings: Permission denied\n");
  ::chmod(home.app_dir().c_str(), 0700);
  ::chmod(home.settings_path().c_str(), 0600);
  // For an ordinary user this read works only because the mode has just been restored to 0600.
  EXPECT_EQ(home.read_settings(), DEFAULT_TEXT);
}

TEST(StorageSave, WiderPermissionsComeBackOwnerOnly) {
  TempDataHome home;
  home.write_settings(DEFAULT_TEXT);
  ::chmod(home.settings_path().c_str(), 0644);
  auto [w, err] = load_capturing();
  ASSERT_TRUE(w->save());
  EXPECT_EQ(mode_of(home.settings_path()), 0600u);

  // The same for a rejected file kept aside.
  home.write_settings("{");
  ::chmod(home.settings_path().c_str(), 0644);
  auto [rejected, message] = load_capturing();
  ASSERT_TRUE(rejected->save());
  // The file put aside was 0644 a moment ago. It can hold the same token as the live one, so being
  // moved must also narrow its mode.
  EXPECT_EQ(mode_of(home.app_dir() / "settings.json.bad"), 0600u);
  EXPECT_EQ(mode_of(home.settings_path()), 0600u);
}

TEST(StorageSave, RecreatesAnApplicationDirectoryRemovedWhileRunning) {
  TempDataHome home;
  auto [w, err] = load_capturing();
  // The load has already created the directory, so the save cannot rely on that and has to create
  // it again.
  std::filesystem::remove_all(home.app_dir());
  ASSERT_TRUE(w->save());
  EXPECT_EQ(home.read_settings(), DEFAULT_TEXT);
}

// Faults a real disk does not produce on demand: the old file must survive
// whole and no temporary file may stay behind.
TEST(StorageSave, FailedWriteStepLeavesTheOldFile) {
  // ops replaces write, fsync and rename, in that order; each row breaks one and keeps the real
  // functions for the others. The comma expressions set errno and then return -1, as a failing
  // system call does, and the expected message comes from that errno.
  struct Case {
    const char* name;
    FileOps ops;
    const char* error;
  };
  const Case cases[] = {
      {"full disk",
       {[](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; }, ::fsync, ::rename},
       "Failed to write settings: No space left on device"},
      {"short writes then full",
       {[](int fd, const void* buf, size_t n) -> ssize_t {
          // Calls 1 and 2 write at most 10 bytes each and call 3 fails, so the disk fills after 20
          // bytes. This reaches the path where a short write has to be continued and the partial
          // temporary file then removed. The counter is static because a plain function pointer
          // cannot carry captured state.
          static int calls = 0;
          if (++calls % 3 == 0) return errno = ENOSPC, -1;
          return ::write(fd, buf, n > 10 ? 10 : n);
        },
        ::fsync, ::rename},
       "Failed to write settings: No space left on device"},
      {"fsync",
       {::write, [](int) { return errno = EIO, -1; }, ::rename},
       "Failed to write settings: Input/output error"},
      {"rename",
       {::write, ::fsync, [](const char*, const char*) { return errno = EXDEV, -1; }},
       "Failed to write settings: Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataHome home;
    home.write_settings(DEFAULT_TEXT);
    auto [w, err] = load_capturing();
    ASSERT_TRUE(w->append_print_log(entry(1)));
    // file_ops() returns a reference to a table shared by the process. The real functions go back
    // before the first assertion, since a failed ASSERT returns at once and would leave the fault
    // in place for later tests.
    FileOps real = file_ops();
    file_ops() = c.ops;
    auto saved = w->save();
    file_ops() = real;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(home.read_settings(), DEFAULT_TEXT);
    EXPECT_EQ(app_dir_names(home), std::vector<std::string>{"settings.json"});
    // The change stays in memory and a later save writes it.
    ASSERT_TRUE(w->save());
    EXPECT_EQ(parse_app_state(*home.read_settings())->print_logs.size(), 1u);
  }
}

TEST(StorageLock, ExceptionInsideItPoisonsEveryLaterOperation) {
  AppStateWrapper w(AppState{}, nullptr);
  EXPECT_FALSE(w.poisoned());
  // The exception still reaches the caller; poisoning comes in addition. From then on the
  // operations below return POISONED_LOCK as an error instead of throwing or touching a state that
  // may be half changed.
  EXPECT_THROW(w.with_lock([](AppState&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(w.poisoned());
  EXPECT_EQ(w.with_lock([](AppState&) { return 1; }).error(), POISONED_LOCK);
  EXPECT_EQ(w.append_print_log(entry(1)).error(), POISONED_LOCK);
  EXPECT_EQ(w.save().error(), POISONED_LOCK);
}

// A secret store whose write blocks until the test lets it go: a keyring that
// shows an unlock prompt, which a real one will not do on demand.
class GatedStore : public SecretStore {
 public:
  std::optional<std::string> read() override { return ""; }
  // Good for one call only: setting a promise a second time throws std::future_error. The test's
  // last save therefore also relies on a token the store has confirmed not being written again.
  bool write(const std::string&) override {
    entered.set_value();
    release.get_future().wait();
    return true;
  }
  std::promise<void> entered;
  std::promise<void> release;
};

TEST(StorageLock, ReadersAndAppendsDoNotWaitForASaveInProgress) {
  test::TempDataHome home;
  auto store = std::make_shared<GatedStore>();
  AppState initial;
  // A token that is not empty gives the save something to write to the store, which is where it
  // then blocks.
  initial.settings.socket_token = "tok";
  AppStateWrapper w(initial, store);
  auto entered = store->entered.get_future();
  std::thread saver([&] { EXPECT_TRUE(w.save()); });
  // Waits until the saver is really inside the store's write; without this the append could run
  // before the save began and prove nothing.
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // The save is stuck in the secret store; the state stays usable meanwhile.
  auto done = std::async(std::launch::async, [&] {
    EXPECT_TRUE(w.append_print_log(entry(1)));
    return w.with_lock([](AppState& s) { return s.print_logs.size(); });
  });
  // The result is noted while the save is still blocked, but asserted only after the release and
  // the join. An early return would leave the saver thread unjoined and a blocked reader waiting.
  bool reader_finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  store->release.set_value();
  saver.join();
  ASSERT_TRUE(reader_finished) << "a reader waited for the save";
  EXPECT_EQ(done.get().value(), 1u);

  // The entry appended during that save reaches the file with the next one.
  ASSERT_TRUE(w.save());
  EXPECT_EQ(parse_app_state(*home.read_settings())->print_logs.size(), 1u);
}

TEST(LocalTimestamp, LocalTimeInFixedFormat) {
  ScopedEnv tz("TZ", "XYZ-5");  // five hours east of UTC, no daylight saving
  ::tzset();
  // Builds the expected text without the local-time functions: it adds the five hours by hand and
  // formats the result as UTC.
  auto format = [](std::time_t t) {
    t += 5 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
  };
  std::time_t before = std::time(nullptr);
  std::string stamp = local_timestamp();
  std::time_t after = std::time(nullptr);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  // The clock may pass into the next second during the call, so a stamp matching the time just
  // before or just after is accepted.
  EXPECT_TRUE(stamp == format(before) || stamp == format(after)) << stamp;
}

// A process killed at any moment of a save leaves a file that parses.
TEST(StorageDurability, KilledWhileSavingAlwaysLeavesAParsableFile) {
  TempDataHome home;
  // The fixed seed repeats the same delays in every run, though where in a save the kill lands
  // still depends on scheduling.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  constexpr int ROUNDS = 200;
  for (int round = 0; round < ROUNDS; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      AppState state;
      AppStateWrapper w(state, nullptr);
      // Alternate a short and a long file so every save changes the size.
      for (int i = 0; i < 100000; ++i) {
        // Even rounds of the loop write one entry and odd ones MAX_PRINT_LOGS, so a partly
        // overwritten file would show as cut-off text or as leftovers of the longer one.
        std::size_t n = (i % 2) ? MAX_PRINT_LOGS : 1;
        w.with_lock([&](AppState& s) {
          s.print_logs.assign(n, entry(i));
          s.settings.broker_url = "round " + std::to_string(round);
        });
        // A failed save ends the child with status 2, which the parent notices because the child
        // was then not ended by a signal.
        if (!w.save()) ::_exit(2);
        // Reports once, after the first save. The parent starts its delay only then, so a file
        // from this round exists before the kill.
        if (i == 0) {
          (void)!::write(ready[1], "x", 1);
          ::close(ready[1]);
        }
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // If the child dies early its end of the pipe closes and read returns 0, so the test fails
    // here instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "child failed before its first save";
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The loop is meant to outlast the longest delay of 15 ms. A child that finished or failed by
    // itself would make the round prove nothing, so that counts as a failure.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended before the kill";

    auto text = home.read_settings();
    ASSERT_TRUE(text) << "round " << round;
    auto parsed = parse_app_state(*text);
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
    // The round number shows that the file comes from this child and is not a valid one left by an
    // earlier round.
    EXPECT_EQ(parsed->settings.broker_url, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace hollin
