#pragma once
// The records the native side stores or reports, their JSON forms (keys in
// table order) and strict reading.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json.h"

namespace hollin {

struct HollinSettings {
  std::vector<std::string> selected_printers;
  std::string broker_url;
  std::string broker_client_id;
  std::string socket_token;
  bool enable_notifications = false;
  bool operator==(const HollinSettings&) const = default;
};

struct PrintLog {
  std::uint64_t order_id = 0;
  std::string order_number;
  std::string printed_at;
  std::string printer_name;
  std::string status;
  std::string message;
  bool operator==(const PrintLog&) const = default;
};

struct PrinterInfo {
  std::string name;
  bool is_default = false;
  std::string id;
  std::string status;
  std::optional<std::string> page_width;
  std::optional<std::string> page_height;
  bool operator==(const PrinterInfo&) const = default;
};

struct AppState {
  HollinSettings settings;
  std::vector<PrintLog> print_logs;
  bool operator==(const AppState&) const = default;
};

struct LoginPayload {
  std::string username;
  std::string password;
};

struct LoginResponse {
  bool success = false;
  std::string client_id;
  std::string socket_token;
  std::string user_display_name;
  std::string user_email;
};

// Writing: keys in the order of the record's table.
Json to_json(const HollinSettings&);
Json to_json(const PrintLog&);
Json to_json(const PrinterInfo&);
Json to_json(const AppState&);
Json to_json(const LoginPayload&);
Json to_json(const LoginResponse&);

// Compact text for command results; pretty text (two-space indent, no final
// newline) for the state file. Non-ASCII stays plain UTF-8.
std::string to_compact(const Json&);
std::string to_pretty(const Json&);

// Strict JSON text reading: no comments, nothing but white space after the
// value, a key given twice in one object is "duplicate field `key`". The error
// is the reader's description.
std::expected<Json, std::string> parse_strict(std::string_view text);

// Record reading from an already parsed value. Unknown keys are skipped; a
// missing required key, null or a wrong type is an error whose text is the
// reader's description (e.g. "missing field `user_email`",
// "invalid type: null, expected a string").
std::expected<std::string, std::string> string_from_json(const Json&);
std::expected<HollinSettings, std::string> settings_from_json(const Json&);
std::expected<PrintLog, std::string> print_log_from_json(const Json&);
std::expected<AppState, std::string> app_state_from_json(const Json&);
std::expected<LoginPayload, std::string> login_payload_from_json(const Json&);
std::expected<LoginResponse, std::string> login_response_from_json(const Json&);

// The text of a nlohmann exception without its "[json.exception.x.n] " tag.
std::string json_error_text(std::string_view what);

// parse_strict followed by app_state_from_json.
std::expected<AppState, std::string> parse_app_state(std::string_view text);

}  // namespace hollin
