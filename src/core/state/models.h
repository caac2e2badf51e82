#pragma once
// The records the native side stores or reports, their field tables (which
// give their JSON forms and strict reading) and strict JSON text reading.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/state/fields.h"
#include "core/support/json.h"

namespace hollin {

struct HollinSettings {
  std::vector<std::string> selected_printers;
  std::string broker_url;
  std::string broker_client_id;
  std::string socket_token;
  bool enable_notifications = false;
  bool operator==(const HollinSettings&) const = default;

  // A sign-in stores the client id; a sign-out clears it.
  bool signed_in() const { return !broker_client_id.empty(); }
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

// The field tables: each drives the record's JSON form (keys in this order)
// and its reading (see core/state/fields.h).
template <>
struct Fields<HollinSettings> {
  static constexpr std::string_view name = "HollinSettings";
  static constexpr std::tuple table{
      optional_field("selected_printers", &HollinSettings::selected_printers),
      optional_field("broker_url", &HollinSettings::broker_url),
      optional_field("broker_client_id", &HollinSettings::broker_client_id),
      optional_field("socket_token", &HollinSettings::socket_token),
      optional_field("enable_notifications", &HollinSettings::enable_notifications),
  };
};

template <>
struct Fields<PrintLog> {
  static constexpr std::string_view name = "PrintLog";
  static constexpr std::tuple table{
      field("order_id", &PrintLog::order_id),     field("order_number", &PrintLog::order_number),
      field("printed_at", &PrintLog::printed_at), field("printer_name", &PrintLog::printer_name),
      field("status", &PrintLog::status),         field("message", &PrintLog::message),
  };
};

template <>
struct Fields<PrinterInfo> {
  static constexpr std::string_view name = "PrinterInfo";
  static constexpr std::tuple table{
      field("name", &PrinterInfo::name),
      field("is_default", &PrinterInfo::is_default),
      field("id", &PrinterInfo::id),
      field("status", &PrinterInfo::status),
      optional_field("page_width", &PrinterInfo::page_width),
      optional_field("page_height", &PrinterInfo::page_height),
  };
};

template <>
struct Fields<AppState> {
  static constexpr std::string_view name = "AppState";
  static constexpr std::tuple table{
      field("settings", &AppState::settings),
      field("print_logs", &AppState::print_logs),
  };
};

template <>
struct Fields<LoginPayload> {
  static constexpr std::string_view name = "LoginPayload";
  static constexpr std::tuple table{
      field("username", &LoginPayload::username),
      field("password", &LoginPayload::password),
  };
};

template <>
struct Fields<LoginResponse> {
  static constexpr std::string_view name = "LoginResponse";
  static constexpr std::tuple table{
      field("success", &LoginResponse::success),
      field("client_id", &LoginResponse::client_id),
      field("socket_token", &LoginResponse::socket_token),
      field("user_display_name", &LoginResponse::user_display_name),
      field("user_email", &LoginResponse::user_email),
  };
};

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
