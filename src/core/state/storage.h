#pragma once
// The state file and its one holder, AppStateWrapper.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/state/models.h"
#include "core/state/secret_store.h"

namespace hollin {

inline constexpr std::size_t MAX_PRINT_LOGS = 200;
// Each text of a log entry is cut to this many bytes (marked with "…"): the
// texts come from the broker, the page and CUPS, and the whole log is
// rewritten on every save.
inline constexpr std::size_t MAX_LOG_TEXT_BYTES = 4096;
inline constexpr std::string_view POISONED_LOCK = "poisoned lock: another task failed inside";

// <XDG data dir>/corvanta/settings.json, creating the directory when missing.
std::filesystem::path get_settings_path();

// Current local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

class AppStateWrapper {
 public:
  // Loads the state file (or the default state) and the token from `secrets`.
  // Never fails; problems are reported on stderr as one line.
  static std::unique_ptr<AppStateWrapper> load(std::shared_ptr<SecretStore> secrets);

  AppStateWrapper(AppState initial, std::shared_ptr<SecretStore> secrets);
  AppStateWrapper(const AppStateWrapper&) = delete;
  AppStateWrapper& operator=(const AppStateWrapper&) = delete;

  // Runs f(AppState&) under the lock. A poisoned lock yields POISONED_LOCK and
  // f does not run; an exception escaping f poisons the lock and propagates.
  template <class F>
  auto with_lock(F&& f)
      -> std::expected<std::conditional_t<std::is_void_v<std::invoke_result_t<F, AppState&>>, void,
                                          std::invoke_result_t<F, AppState&>>,
                       std::string>;

  // Writes the whole state to the file (token placed in the secret store).
  // The state lock is held only to copy the state; saves are serialised by
  // their own lock, so concurrent readers never wait for the disk.
  std::expected<void, std::string> save();

  // Reads the token from the secret store again while the state holds none
  // and a client id is set: a keyring still locked at start-up leaves the
  // token empty, and it is read before each connection attempt until it
  // arrives. A sign-out's pending removal is carried out instead. Bounded by
  // the store's own time limit; no lock is held while the store answers.
  // Returns the token now held ("" when there still is none).
  std::expected<std::string, std::string> reload_token_if_missing();

  // Appends one entry (its texts cut to MAX_LOG_TEXT_BYTES) and trims to the
  // newest MAX_PRINT_LOGS; does not save.
  std::expected<void, std::string> append_print_log(PrintLog entry);

  bool poisoned() const;

 private:
  // Writes one copy of the state; runs under save_mutex_ only.
  std::expected<void, std::string> write_snapshot(const AppState& snapshot);
  // Decides where the token goes for this save; true when the secret store
  // holds it, so the file gets "".
  bool place_token(const std::string& token);

  // Guards state_ and poisoned_; held only briefly, never during a file write.
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  AppState state_;
  // Serialises saves; guards everything below it.
  std::mutex save_mutex_;
  std::shared_ptr<SecretStore> secrets_;
  // What the secret store is known to hold ("" = no secret); nullopt while
  // unknown (never reached, or a write that was not confirmed).
  std::optional<std::string> token_in_store_;
  // The token as of the load or the last save: a change from non-empty to ""
  // is a sign-out, the only reason to remove the stored secret.
  std::string token_seen_;
  // A sign-out whose removal the store has not confirmed; kept in the state
  // file too, so a restart carries it out instead of reading the old token.
  bool removal_pending_ = false;
  // The load rejected the file at the path; the first save keeps it aside.
  bool keep_rejected_file_ = false;
};

template <class F>
auto AppStateWrapper::with_lock(F&& f)
    -> std::expected<std::conditional_t<std::is_void_v<std::invoke_result_t<F, AppState&>>, void,
                                        std::invoke_result_t<F, AppState&>>,
                     std::string> {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(std::string(POISONED_LOCK));
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F, AppState&>>) {
      std::forward<F>(f)(state_);
      return {};
    } else {
      return std::forward<F>(f)(state_);
    }
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

}  // namespace hollin
