#include "core/state/models.h"

#include <exception>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <utility>

namespace hollin {

// ---- writing ----

Json to_json(const HollinSettings& s) {
  Json j = Json::object();
  j["selected_printers"] = s.selected_printers;
  j["broker_url"] = s.broker_url;
  j["broker_client_id"] = s.broker_client_id;
  j["socket_token"] = s.socket_token;
  j["enable_notifications"] = s.enable_notifications;
  return j;
}

Json to_json(const PrintLog& e) {
  Json j = Json::object();
  j["order_id"] = e.order_id;
  j["order_number"] = e.order_number;
  j["printed_at"] = e.printed_at;
  j["printer_name"] = e.printer_name;
  j["status"] = e.status;
  j["message"] = e.message;
  return j;
}

Json to_json(const PrinterInfo& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["is_default"] = p.is_default;
  j["id"] = p.id;
  j["status"] = p.status;
  j["page_width"] = p.page_width ? Json(*p.page_width) : Json(nullptr);
  j["page_height"] = p.page_height ? Json(*p.page_height) : Json(nullptr);
  return j;
}

Json to_json(const AppState& s) {
  Json logs = Json::array();
  for (const auto& e : s.print_logs) logs.push_back(to_json(e));
  Json j = Json::object();
  j["settings"] = to_json(s.settings);
  j["print_logs"] = std::move(logs);
  return j;
}

Json to_json(const LoginPayload& p) {
  Json j = Json::object();
  j["username"] = p.username;
  j["password"] = p.password;
  return j;
}

Json to_json(const LoginResponse& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["client_id"] = r.client_id;
  j["socket_token"] = r.socket_token;
  j["user_display_name"] = r.user_display_name;
  j["user_email"] = r.user_email;
  return j;
}

std::string to_compact(const Json& j) { return j.dump(); }

// nlohmann's dump(2) already writes "key": value, [] and {} for empty
// containers and no final newline.
std::string to_pretty(const Json& j) { return j.dump(2); }

// ---- strict text reading ----

namespace {

struct DuplicateKey {
  std::string key;
};

// A key as it would be written in JSON, without the quotes, so a control
// character in it cannot break an error line.
std::string escaped(const std::string& key) {
  std::string text = Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
  return text.substr(1, text.size() - 2);
}

}  // namespace

// nlohmann messages start with "[json.exception.parse_error.101] "; the rest
// names line and column.
std::string json_error_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // nlohmann keeps the last of two equal keys silently; track the keys of
  // every open object and stop at the first repeat.
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          throw DuplicateKey{key};
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const DuplicateKey& dup) {
    return std::unexpected("duplicate field `" + escaped(dup.key) + "`");
  } catch (const Json::exception& e) {
    return std::unexpected(json_error_text(e.what()));
  }
}

// ---- record reading ----

namespace {

using Error = std::string;

// How a value that did not fit is named: "integer `5`", "string \"x\"", "map".
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::expected<std::string, Error> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, Error> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::uint64_t, Error> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {  // only negative values land here
    return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u64");
  }
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<std::vector<std::string>, Error> read_string_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

template <class T>
using Setter = std::function<std::expected<void, Error>(const Json&, T&)>;

template <class T>
struct Field {
  std::string_view key;
  bool required;
  Setter<T> set;
};

template <class T, class R>
Setter<T> into(std::expected<R, Error> (*read)(const Json&), R T::*member) {
  return [read, member](const Json& v, T& out) -> std::expected<void, Error> {
    auto r = read(v);
    if (!r) return std::unexpected(r.error());
    out.*member = std::move(*r);
    return {};
  };
}

// Reads an object field by field: values are checked in the order they occur,
// unknown keys skipped, then the first missing required field (table order) is
// reported.
template <class T>
std::expected<T, Error> read_record(const Json& v, std::string_view name,
                                    std::span<const Field<T>> fields) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct " + std::string(name)));
  T out{};
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : v.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      auto r = fields[i].set(value, out);
      if (!r) return std::unexpected(r.error());
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return out;
}

const std::vector<Field<HollinSettings>>& settings_fields() {
  static const std::vector<Field<HollinSettings>> fields{
      {"selected_printers", false, into(read_string_list, &HollinSettings::selected_printers)},
      {"broker_url", false, into(read_string, &HollinSettings::broker_url)},
      {"broker_client_id", false, into(read_string, &HollinSettings::broker_client_id)},
      {"socket_token", false, into(read_string, &HollinSettings::socket_token)},
      {"enable_notifications", false, into(read_bool, &HollinSettings::enable_notifications)},
  };
  return fields;
}

const std::vector<Field<PrintLog>>& print_log_fields() {
  static const std::vector<Field<PrintLog>> fields{
      {"order_id", true, into(read_u64, &PrintLog::order_id)},
      {"order_number", true, into(read_string, &PrintLog::order_number)},
      {"printed_at", true, into(read_string, &PrintLog::printed_at)},
      {"printer_name", true, into(read_string, &PrintLog::printer_name)},
      {"status", true, into(read_string, &PrintLog::status)},
      {"message", true, into(read_string, &PrintLog::message)},
  };
  return fields;
}

std::expected<std::vector<PrintLog>, Error> read_print_logs(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<PrintLog> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto e = print_log_from_json(item);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

const std::vector<Field<AppState>>& app_state_fields() {
  static const std::vector<Field<AppState>> fields{
      {"settings", true, into(settings_from_json, &AppState::settings)},
      {"print_logs", true, into(read_print_logs, &AppState::print_logs)},
  };
  return fields;
}

const std::vector<Field<LoginPayload>>& login_payload_fields() {
  static const std::vector<Field<LoginPayload>> fields{
      {"username", true, into(read_string, &LoginPayload::username)},
      {"password", true, into(read_string, &LoginPayload::password)},
  };
  return fields;
}

const std::vector<Field<LoginResponse>>& login_response_fields() {
  static const std::vector<Field<LoginResponse>> fields{
      {"success", true, into(read_bool, &LoginResponse::success)},
      {"client_id", true, into(read_string, &LoginResponse::client_id)},
      {"socket_token", true, into(read_string, &LoginResponse::socket_token)},
      {"user_display_name", true, into(read_string, &LoginResponse::user_display_name)},
      {"user_email", true, into(read_string, &LoginResponse::user_email)},
  };
  return fields;
}

}  // namespace

std::expected<std::string, std::string> string_from_json(const Json& v) { return read_string(v); }

std::expected<HollinSettings, std::string> settings_from_json(const Json& v) {
  return read_record<HollinSettings>(v, "HollinSettings", settings_fields());
}

std::expected<PrintLog, std::string> print_log_from_json(const Json& v) {
  return read_record<PrintLog>(v, "PrintLog", print_log_fields());
}

std::expected<AppState, std::string> app_state_from_json(const Json& v) {
  return read_record<AppState>(v, "AppState", app_state_fields());
}

std::expected<LoginPayload, std::string> login_payload_from_json(const Json& v) {
  return read_record<LoginPayload>(v, "LoginPayload", login_payload_fields());
}

std::expected<LoginResponse, std::string> login_response_from_json(const Json& v) {
  return read_record<LoginResponse>(v, "LoginResponse", login_response_fields());
}

std::expected<AppState, std::string> parse_app_state(std::string_view text) {
  auto json = parse_strict(text);
  if (!json) return std::unexpected(json.error());
  return app_state_from_json(*json);
}

}  // namespace hollin
