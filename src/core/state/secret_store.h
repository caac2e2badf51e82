#pragma once
// Where the sign-in token lives: the desktop's Secret Service (libsecret),
// one secret keyed by the application identifier.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace hollin {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored token; "" when there is none; nullopt when the store cannot be
  // reached (or did not answer in time).
  virtual std::optional<std::string> read() = 0;
  // Stores the token (an empty token removes the secret). True only once the
  // store has confirmed the write.
  virtual bool write(const std::string& token) = 0;
};

// The Secret Service on the session bus, with a bounded wait for each call so
// a locked keyring's prompt never blocks start-up.
std::shared_ptr<SecretStore> make_secret_service_store(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace hollin
