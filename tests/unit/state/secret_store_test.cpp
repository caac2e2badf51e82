// The sign-in token between the state file and the Secret Service. The same
// suite runs against a real gnome-keyring and with no session bus at all,
// where the file is the token's only home.
// hollin-test: keyring with-session-bus
// hollin-test: nobus env -u DBUS_SESSION_BUS_ADDRESS
#include "core/state/secret_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/state/storage.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

// Only the keyring with-session-bus started is ours to fill and clear; a bus
// inherited from a desktop is the developer's own, so without the marker this
// suite (and secret-tool below) sees no session bus at all.
bool have_keyring() {
  const char* marker = std::getenv("HOLLIN_TEST_BUS");
  return marker != nullptr && std::string_view(marker) == "1";
}
const bool foreign_bus_dropped =
    have_keyring() || (::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1), true);

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// What the Secret Service holds, asked with the desktop's own tool.
std::string stored_secret() {
  return run("secret-tool lookup application com.corvanta.hollin 2>/dev/null");
}
void remove_secret() { run("secret-tool clear application com.corvanta.hollin 2>/dev/null"); }

// The real store with one side turned off: stands for a keyring that is still
// locked (or slow) at login, or one that refuses writes.
class Impaired final : public SecretStore {
 public:
  Impaired(std::shared_ptr<SecretStore> real, bool reads, bool writes)
      : real_(std::move(real)), reads_(reads), writes_(writes) {}
  std::optional<std::string> read() override { return reads_ ? real_->read() : std::nullopt; }
  bool write(const std::string& token) override { return writes_ && real_->write(token); }

 private:
  std::shared_ptr<SecretStore> real_;
  bool reads_, writes_;
};

struct TokenTest : testing::Test {
  void SetUp() override { remove_secret(); }
  void TearDown() override { remove_secret(); }

  test::TempDataHome home;
  std::shared_ptr<SecretStore> store = make_secret_service_store();

  std::string settings_json(const std::string& token) {
    return R"({"settings":{"broker_client_id":"c","socket_token":")" + token +
           R"("},"print_logs":[]})";
  }
  std::string file_token() { return parse_app_state(*home.read_settings())->settings.socket_token; }
  static std::string token_of(AppStateWrapper& w) {
    return *w.with_lock([](AppState& s) { return s.settings.socket_token; });
  }
  static void set_token(AppStateWrapper& w, const std::string& token) {
    ASSERT_TRUE(w.with_lock([&](AppState& s) { s.settings.socket_token = token; }));
  }
};

TEST_F(TokenTest, StoreReadWriteRemove) {
  if (!have_keyring()) {
    EXPECT_EQ(store->read(), std::nullopt);
    EXPECT_FALSE(store->write("abc"));
    EXPECT_FALSE(store->write(""));
    return;
  }
  EXPECT_EQ(store->read(), "");
  EXPECT_TRUE(store->write("abc"));
  EXPECT_EQ(stored_secret(), "abc");
  EXPECT_EQ(store->read(), "abc");
  EXPECT_TRUE(store->write("d\u00e9f"));
  EXPECT_EQ(store->read(), "d\u00e9f");
  EXPECT_TRUE(store->write(""));
  EXPECT_EQ(stored_secret(), "");
  EXPECT_TRUE(store->write(""));  // nothing left to remove is still a confirmed write
  EXPECT_EQ(store->read(), "");
}

// A token found in the file moves to the store at the next save; with no
// store the file keeps it (owner-only). Nothing ever prints it.
TEST_F(TokenTest, TokenFromTheFileMovesToTheStore) {
  home.write_settings(settings_json("file-token"));
  testing::internal::CaptureStderr();
  auto w = AppStateWrapper::load(store);
  EXPECT_EQ(token_of(*w), "file-token");
  ASSERT_TRUE(w->save());
  ASSERT_TRUE(w->save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(token_of(*w), "file-token");
  if (have_keyring()) {
    EXPECT_EQ(file_token(), "");
    EXPECT_EQ(stored_secret(), "file-token");
    // The next start reads it back from the store.
    EXPECT_EQ(token_of(*AppStateWrapper::load(store)), "file-token");
  } else {
    EXPECT_EQ(file_token(), "file-token");
  }
}

TEST_F(TokenTest, SignInAndSignOut) {
  auto w = AppStateWrapper::load(store);
  set_token(*w, "signed-in");
  ASSERT_TRUE(w->save());
  EXPECT_EQ(file_token(), have_keyring() ? "" : "signed-in");
  EXPECT_EQ(stored_secret(), have_keyring() ? "signed-in" : "");

  auto restarted = AppStateWrapper::load(store);
  EXPECT_EQ(token_of(*restarted), "signed-in");
  set_token(*restarted, "");
  ASSERT_TRUE(restarted->save());
  EXPECT_EQ(file_token(), "");
  EXPECT_EQ(stored_secret(), "");
  EXPECT_EQ(token_of(*AppStateWrapper::load(store)), "");
}

// A keyring still locked at login: the token loads empty, and saves (any log
// entry makes one) must not delete the secret that is still there.
TEST_F(TokenTest, TokenThatCouldNotBeReadIsNotDeleted) {
  if (!have_keyring()) GTEST_SKIP() << "needs the Secret Service";
  ASSERT_TRUE(store->write("kept"));
  auto w = AppStateWrapper::load(std::make_shared<Impaired>(store, false, true));
  EXPECT_EQ(token_of(*w), "");
  ASSERT_TRUE(w->append_print_log(PrintLog{}));
  ASSERT_TRUE(w->save());
  ASSERT_TRUE(w->save());
  EXPECT_EQ(stored_secret(), "kept");
  EXPECT_EQ(file_token(), "");
  EXPECT_EQ(token_of(*AppStateWrapper::load(store)), "kept");
}

// Until the store confirms a write, the file keeps the token: it is never
// nowhere. A later save retries and then empties the file.
TEST_F(TokenTest, UnconfirmedWriteKeepsTheTokenInTheFile) {
  auto refusing = std::make_shared<Impaired>(store, true, false);
  AppStateWrapper w(AppState{}, refusing);
  set_token(w, "new-token");
  ASSERT_TRUE(w.save());
  EXPECT_EQ(file_token(), "new-token");
  EXPECT_EQ(stored_secret(), "");

  auto reloaded = AppStateWrapper::load(store);
  EXPECT_EQ(token_of(*reloaded), "new-token");
  ASSERT_TRUE(reloaded->save());
  EXPECT_EQ(file_token(), have_keyring() ? "" : "new-token");
  EXPECT_EQ(stored_secret(), have_keyring() ? "new-token" : "");
}

// A sign-out whose removal the store did not confirm is retried by the next
// save, so the secret cannot sign the user back in at the next start.
TEST_F(TokenTest, SignOutRemovalIsRetriedUntilConfirmed) {
  if (!have_keyring()) GTEST_SKIP() << "needs the Secret Service";
  ASSERT_TRUE(store->write("old"));
  struct Toggle final : SecretStore {
    std::shared_ptr<SecretStore> real;
    bool writes = false;
    std::optional<std::string> read() override { return real->read(); }
    bool write(const std::string& t) override { return writes && real->write(t); }
  };
  auto toggle = std::make_shared<Toggle>();
  toggle->real = store;
  auto w = AppStateWrapper::load(toggle);
  ASSERT_EQ(token_of(*w), "old");
  set_token(*w, "");
  ASSERT_TRUE(w->save());
  EXPECT_EQ(stored_secret(), "old");
  toggle->writes = true;
  ASSERT_TRUE(w->save());
  EXPECT_EQ(stored_secret(), "");
}

// The real store with reads and writes that a test turns on and off, and a
// count of the reads that reached it.
struct Switchable final : SecretStore {
  explicit Switchable(std::shared_ptr<SecretStore> store) : real(std::move(store)) {}
  std::optional<std::string> read() override {
    ++reads;
    return reads_on ? real->read() : std::nullopt;
  }
  bool write(const std::string& t) override { return writes_on && real->write(t); }
  std::shared_ptr<SecretStore> real;
  bool reads_on = true;
  bool writes_on = true;
  int reads = 0;
};

// A keyring still locked after an auto-login: the token loads empty and is
// read again (before each connection attempt) once the keyring answers. A
// save in between never deletes it, and the page's stale empty token does not
// count as a sign-out afterwards either.
TEST_F(TokenTest, TokenUnreadableAtStartIsReadAgainWhileMissing) {
  if (!have_keyring()) GTEST_SKIP() << "needs the Secret Service";
  ASSERT_TRUE(store->write("kept"));
  home.write_settings(settings_json(""));
  auto locked = std::make_shared<Switchable>(store);
  locked->reads_on = false;
  auto w = AppStateWrapper::load(locked);
  EXPECT_EQ(token_of(*w), "");
  EXPECT_EQ(*w->reload_token_if_missing(), "");
  ASSERT_TRUE(w->save());
  EXPECT_EQ(stored_secret(), "kept");

  locked->reads_on = true;
  EXPECT_EQ(*w->reload_token_if_missing(), "kept");
  EXPECT_EQ(token_of(*w), "kept");
  ASSERT_TRUE(w->save());
  EXPECT_EQ(file_token(), "");
  EXPECT_EQ(stored_secret(), "kept");

  // Held now: no further reads.
  const int reads = locked->reads;
  EXPECT_EQ(*w->reload_token_if_missing(), "kept");
  EXPECT_EQ(locked->reads, reads);
}

// Saves on the UI thread while a worker reads the token again: the token
// arrives once, and no save in between takes it for a sign-out.
TEST_F(TokenTest, ReadAgainWhileSavesRun) {
  if (!have_keyring()) GTEST_SKIP() << "needs the Secret Service";
  ASSERT_TRUE(store->write("kept"));
  home.write_settings(settings_json(""));
  auto locked = std::make_shared<Switchable>(store);
  locked->reads_on = false;
  auto w = AppStateWrapper::load(locked);
  locked->reads_on = true;
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(w->reload_token_if_missing());
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(w->append_print_log(PrintLog{}));
    ASSERT_TRUE(w->save());
  }
  reader.join();
  EXPECT_EQ(token_of(*w), "kept");
  ASSERT_TRUE(w->save());
  EXPECT_EQ(stored_secret(), "kept");
  EXPECT_EQ(file_token(), "");
}

TEST_F(TokenTest, NoClientIdNoRead) {
  if (!have_keyring()) GTEST_SKIP() << "needs the Secret Service";
  home.write_settings(R"({"settings":{},"print_logs":[]})");
  auto counting = std::make_shared<Switchable>(store);
  counting->reads_on = false;
  auto w = AppStateWrapper::load(counting);
  ASSERT_EQ(counting->reads, 1);
  EXPECT_EQ(*w->reload_token_if_missing(), "");
  EXPECT_EQ(counting->reads, 1);
}

// A sign-out while the store cannot be reached is kept in the state file, so
// the next start removes the secret instead of signing the user back in.
TEST_F(TokenTest, SignOutWhileTheStoreIsUnreachableSurvivesARestart) {
  if (!have_keyring()) GTEST_SKIP() << "needs the Secret Service";
  ASSERT_TRUE(store->write("old"));
  home.write_settings(settings_json(""));
  auto unreachable = std::make_shared<Switchable>(store);
  auto w = AppStateWrapper::load(unreachable);
  ASSERT_EQ(token_of(*w), "old");
  unreachable->reads_on = unreachable->writes_on = false;
  ASSERT_TRUE(w->with_lock([](AppState& s) {
    s.settings.broker_client_id = "";
    s.settings.socket_token = "";
  }));
  ASSERT_TRUE(w->save());
  EXPECT_EQ(stored_secret(), "old");
  EXPECT_NE(home.read_settings()->find("\"secret_removal_pending\": true"), std::string::npos);

  // Restarted with the store still out of reach: not signed back in, and the
  // intent stays in the file.
  w.reset();
  unreachable->reads_on = true;
  auto restarted = AppStateWrapper::load(unreachable);
  EXPECT_EQ(token_of(*restarted), "");
  ASSERT_TRUE(restarted->save());
  EXPECT_EQ(stored_secret(), "old");
  EXPECT_NE(home.read_settings()->find("secret_removal_pending"), std::string::npos);

  // Reachable again: the next start carries the removal out.
  restarted.reset();
  auto reachable = AppStateWrapper::load(store);
  EXPECT_EQ(token_of(*reachable), "");
  EXPECT_EQ(stored_secret(), "");
  ASSERT_TRUE(reachable->save());
  EXPECT_EQ(home.read_settings()->find("secret_removal_pending"), std::string::npos);
  EXPECT_EQ(token_of(*AppStateWrapper::load(store)), "");
}

// Within one run, the pending removal is carried out by the next save, and a
// new sign-in replaces the intent.
TEST_F(TokenTest, PendingRemovalGivesWayToANewSignIn) {
  if (!have_keyring()) GTEST_SKIP() << "needs the Secret Service";
  home.write_settings(R"({"settings":{"broker_client_id":"","socket_token":""},"print_logs":[],)"
                      R"("secret_removal_pending":true})");
  ASSERT_TRUE(store->write("old"));
  auto unreachable = std::make_shared<Switchable>(store);
  unreachable->writes_on = false;
  auto w = AppStateWrapper::load(unreachable);
  EXPECT_EQ(token_of(*w), "");
  set_token(*w, "new");
  unreachable->writes_on = true;
  ASSERT_TRUE(w->save());
  EXPECT_EQ(stored_secret(), "new");
  EXPECT_EQ(home.read_settings()->find("secret_removal_pending"), std::string::npos);
  EXPECT_EQ(token_of(*AppStateWrapper::load(store)), "new");
}

}  // namespace
}  // namespace hollin
