#include "core/state/storage.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "core/state/atomic_file.h"
#include "core/state/print_log_trim.h"
#include "core/support/fd.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

constexpr std::string_view APP_DIR = "corvanta";
constexpr std::string_view FILE_NAME = "settings.json";
// Top-level key of the state file, present (true) while a sign-out's removal
// of the stored secret is still to be done.
constexpr const char* REMOVAL_KEY = "secret_removal_pending";

// One line on stderr, written in one call so lines of threads do not mix.
void report(const std::string& prefix, const std::string& text) {
  std::string line = prefix + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::filesystem::path data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && std::filesystem::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share";
  return ".";
}

// The whole file as text; a failure carries the system's description.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto text = read_regular_file(path);
  if (text && !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return text;
}

// The parser quotes the text it stopped at ("; last read: '...'"), which in
// this file can be the sign-in token; the line and column stay.
std::string without_quoted_input(std::string text) {
  constexpr std::string_view QUOTE = "; last read: '";
  auto start = text.find(QUOTE);
  if (start == std::string::npos) return text;
  auto expected = text.rfind("'; expected ");
  if (expected != std::string::npos && expected >= start + QUOTE.size()) {
    return text.erase(start, expected + 1 - start);
  }
  return text.erase(start);
}

// Renames a rejected state file to "settings.json.bad" (replacing an older
// copy) so the first save does not destroy what the user had. A FIFO, socket
// or device there is moved aside too, so nothing later opens it; a link or a
// directory stays, and a directory makes the write itself fail.
std::expected<void, std::string> keep_aside(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  std::filesystem::path bad = path;
  bad += ".bad";
  if (::rename(path.c_str(), bad.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_text(errno));
  }
  // It may hold the token; keep it as private as the state file.
  ::chmod(bad.c_str(), 0600);
  return {};
}

void cut_texts(PrintLog& entry) {
  for (std::string* text : {&entry.order_number, &entry.printed_at, &entry.printer_name,
                            &entry.status, &entry.message}) {
    if (text->size() > MAX_LOG_TEXT_BYTES) *text = cut_utf8(*text, MAX_LOG_TEXT_BYTES);
  }
}

}  // namespace

std::filesystem::path get_settings_path() {
  std::filesystem::path dir = data_dir() / APP_DIR;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    // A failure here shows up as the save's own write error.
    std::filesystem::create_directories(dir, ec);
  }
  return dir / FILE_NAME;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

AppStateWrapper::AppStateWrapper(AppState initial, std::shared_ptr<SecretStore> secrets)
    : state_(std::move(initial)), secrets_(std::move(secrets)) {
  token_seen_ = state_.settings.socket_token;
}

std::unique_ptr<AppStateWrapper> AppStateWrapper::load(std::shared_ptr<SecretStore> secrets) {
  auto path = get_settings_path();
  AppState state;
  bool rejected = false;
  bool removal_marked = false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    auto text = read_text(path);
    std::expected<Json, std::string> json = std::unexpected(std::string());
    std::expected<AppState, std::string> parsed = std::unexpected(std::string());
    if (text) json = parse_strict(*text);
    if (json) parsed = app_state_from_json(*json);
    if (!text) {
      report("Error reading settings: ", text.error() + " (" + path.string() + ")");
      rejected = true;
    } else if (!parsed) {
      report(
          "Error parsing settings: ",
          without_quoted_input(json ? parsed.error() : json.error()) + " (" + path.string() + ")");
      rejected = true;
    } else {
      state = std::move(*parsed);
      // A file from before texts were cut shrinks with its next save.
      for (auto& entry : state.print_logs) cut_texts(entry);
      removal_marked = json->value(REMOVAL_KEY, Json(false)) == Json(true);
    }
  }

  std::optional<std::string> in_store;
  bool removal_pending = false;
  if (state.settings.socket_token.empty() && removal_marked) {
    // A sign-out from an earlier run that the store never confirmed: finish
    // it rather than read the old token back in.
    if (secrets && secrets->write("")) {
      in_store = "";
    } else {
      removal_pending = true;
    }
  } else if (state.settings.socket_token.empty() && secrets) {
    in_store = secrets->read();
    if (in_store) state.settings.socket_token = *in_store;
  }
  auto wrapper = std::make_unique<AppStateWrapper>(std::move(state), std::move(secrets));
  wrapper->token_in_store_ = std::move(in_store);
  wrapper->removal_pending_ = removal_pending;
  wrapper->keep_rejected_file_ = rejected;
  return wrapper;
}

bool AppStateWrapper::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

std::expected<void, std::string> AppStateWrapper::append_print_log(PrintLog entry) {
  cut_texts(entry);
  return with_lock([&](AppState& state) {
    state.print_logs.push_back(std::move(entry));
    trim_print_logs(state.print_logs, MAX_PRINT_LOGS, MAX_CONNECTION_LOGS);
  });
}

std::expected<std::string, std::string> AppStateWrapper::reload_token_if_missing() {
  auto held = with_lock([](AppState& s) {
    return std::pair{s.settings.socket_token, s.settings.broker_client_id};
  });
  if (!held) return std::unexpected(held.error());
  const auto& [token, client_id] = *held;
  if (!token.empty() || client_id.empty() || !secrets_) return token;
  {
    std::lock_guard saving(save_mutex_);
    if (removal_pending_) {
      if (secrets_->write("")) {
        token_in_store_ = "";
        removal_pending_ = false;
      }
      return std::string();
    }
  }

  // Outside both locks: a locked keyring may take the store's whole bound.
  const std::optional<std::string> read = secrets_->read();
  if (!read || read->empty()) return std::string();

  std::lock_guard saving(save_mutex_);
  // A sign-out while the store answered wins over what it answered.
  if (removal_pending_) return std::string();
  auto placed = with_lock([&](AppState& s) {
    if (s.settings.socket_token.empty() && s.settings.broker_client_id == client_id) {
      s.settings.socket_token = *read;
    }
    return s.settings.socket_token;
  });
  if (!placed) return std::unexpected(placed.error());
  if (*placed == *read) {
    token_in_store_ = *read;
    token_seen_ = *read;
  }
  return std::move(*placed);
}

std::expected<void, std::string> AppStateWrapper::save() {
  // Saves run one at a time, in the order they take save_mutex_, and each
  // copies the state only after taking it: the file always ends with the
  // state of the latest save. The state lock is held just for that copy, so
  // readers on the UI thread never wait behind a disk flush or the secret
  // store.
  std::lock_guard saving(save_mutex_);
  AppState snapshot;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(POISONED_LOCK));
    try {
      snapshot = state_;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  try {
    return write_snapshot(snapshot);
  } catch (...) {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
    throw;
  }
}

bool AppStateWrapper::place_token(const std::string& token) {
  // Only this process emptying a token it had is a sign-out. A token that
  // loaded empty because the keyring was locked or slow must not delete the
  // secret that is still there.
  if (token.empty() && !token_seen_.empty()) removal_pending_ = true;
  if (!token.empty()) removal_pending_ = false;
  token_seen_ = token;

  if (secrets_ && token_in_store_ != token) {
    if (!token.empty() || removal_pending_) {
      // Counted as stored only once the store confirms; until then the file
      // keeps the token, so it is never nowhere.
      if (secrets_->write(token)) {
        token_in_store_ = token;
        removal_pending_ = false;
      } else {
        token_in_store_.reset();
      }
    }
  }
  return token_in_store_ == token;
}

std::expected<void, std::string> AppStateWrapper::write_snapshot(const AppState& snapshot) {
  auto path = get_settings_path();
  bool in_store = place_token(snapshot.settings.socket_token);

  std::string text;
  try {
    Json json = to_json(snapshot);
    if (in_store) json["settings"]["socket_token"] = "";
    if (removal_pending_) json[REMOVAL_KEY] = true;
    text = to_pretty(json);
  } catch (const Json::exception& e) {
    return std::unexpected("Failed to serialize settings: " + json_error_text(e.what()));
  }

  if (keep_rejected_file_) {
    if (auto kept = keep_aside(path); !kept) {
      return std::unexpected("Failed to write settings: " + kept.error());
    }
    keep_rejected_file_ = false;
  }
  if (auto written = replace_file(path, text); !written) {
    return std::unexpected("Failed to write settings: " + written.error());
  }
  return {};
}

}  // namespace hollin
