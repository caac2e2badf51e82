#include "core/state/models.h"

#include <exception>
#include <set>
#include <utility>

namespace hollin {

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

std::expected<std::string, std::string> string_from_json(const Json& v) {
  std::string out;
  if (auto r = read_value(v, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<HollinSettings, std::string> settings_from_json(const Json& v) {
  return read_record<HollinSettings>(v);
}

std::expected<PrintLog, std::string> print_log_from_json(const Json& v) {
  return read_record<PrintLog>(v);
}

std::expected<AppState, std::string> app_state_from_json(const Json& v) {
  return read_record<AppState>(v);
}

std::expected<LoginPayload, std::string> login_payload_from_json(const Json& v) {
  return read_record<LoginPayload>(v);
}

std::expected<LoginResponse, std::string> login_response_from_json(const Json& v) {
  return read_record<LoginResponse>(v);
}

std::expected<AppState, std::string> parse_app_state(std::string_view text) {
  auto json = parse_strict(text);
  if (!json) return std::unexpected(json.error());
  return app_state_from_json(*json);
}

}  // namespace hollin
