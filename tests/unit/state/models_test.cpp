// Records: key order of the written forms, strict reading and its error texts.
#include "core/state/models.h"

#include <gtest/gtest.h>

namespace hollin {
namespace {

// Fixes the JSON form of the state, printer and login records in both directions. Writing is
// compared as exact text, so key order and null handling count as part of the format. Reading goes
// from text through a strict parse, which rejects bad syntax and duplicate keys, to typed
// conversion, which rejects wrong types and missing required fields. parse_app_state covers both
// steps in one call, while the login tests call parse_strict first and hand its value to the
// converter. Error messages are matched word for word.
TEST(ModelsWrite, KeysInTableOrderCompactAndPretty) {
  AppState state;
  state.settings.selected_printers = {"Office_Laser", "Étiquettes"};
  state.settings.socket_token = "tok";
  state.print_logs.push_back(PrintLog{7, "A-1", "2026-01-02 03:04:05", "P", "success", "ok"});

  EXPECT_EQ(
      to_compact(to_json(state)),
      R"({"settings":{"selected_printers":["Office_Laser","Étiquettes"],"broker_url":"",)"
      R"("broker_client_id":"","socket_token":"tok","enable_notifications":false},)"
      R"("print_logs":[{"order_id":7,"order_number":"A-1","printed_at":"2026-01-02 03:04:05",)"
      R"("printer_name":"P","status":"success","message":"ok"}]})");

  // A default state still writes every key, and empty lists stay on one line as [] even in the
  // indented form. There is no newline after the last brace.
  EXPECT_EQ(to_pretty(to_json(AppState{})),
            "{\n"
            "  \"settings\": {\n"
            "    \"selected_printers\": [],\n"
            "    \"broker_url\": \"\",\n"
            "    \"broker_client_id\": \"\",\n"
            "    \"socket_token\": \"\",\n"
            "    \"enable_notifications\": false\n"
            "  },\n"
            "  \"print_logs\": []\n"
            "}");
}

TEST(ModelsWrite, PrinterInfoWritesNullForMissingPaperSize) {
  // The two sizes are independent: an absent width is written as null, not left out, while the
  // height beside it keeps its text.
  PrinterInfo p{"Office", true, "Office", "Idle", std::nullopt, "297mm"};
  EXPECT_EQ(to_compact(to_json(p)),
            R"({"name":"Office","is_default":true,"id":"Office","status":"Idle",)"
            R"("page_width":null,"page_height":"297mm"})");
}

TEST(ModelsWrite, LoginRecordsInTableOrder) {
  EXPECT_EQ(to_compact(to_json(LoginPayload{"u", "p"})), R"({"username":"u","password":"p"})");
  EXPECT_EQ(to_compact(to_json(LoginResponse{false, "c", "t", "Ann", "a@b"})),
            R"({"success":false,"client_id":"c","socket_token":"t",)"
            R"("user_display_name":"Ann","user_email":"a@b"})");
}

TEST(ModelsRead, RoundTripAndUnknownKeysSkipped) {
  AppState state;
  // The braces fill the settings by position. Swapping two string members in the struct would
  // still compile and still pass this round trip; the key order test above is what ties names to
  // values.
  state.settings = {{"A", "B"}, "wss://x", "cid", "tok", true};
  // The order id is the largest 64-bit unsigned value, which a detour through a signed integer or
  // a double would change.
  state.print_logs.push_back(PrintLog{18446744073709551615u, "n", "t", "p", "s", "m"});
  auto back = parse_app_state(to_pretty(to_json(state)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, state);

  // Unknown keys are skipped at the top level and inside settings, whatever their value, and a
  // settings key that is absent keeps its default.
  auto extra = parse_app_state(
      R"({"zzz":1,"settings":{"extra":[1,{}],"enable_notifications":true},"print_logs":[]})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_TRUE(extra->settings.enable_notifications);
  EXPECT_EQ(extra->settings.broker_url, "");
}

struct BadText {
  const char* name;
  const char* text;
  const char* error;
};

class ModelsRejects : public testing::TestWithParam<BadText> {};

TEST_P(ModelsRejects, WithExactText) {
  auto r = parse_app_state(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().error);
}

// Every log field except order_id, without braces, so that an id can be put in front.
constexpr const char* LOG =
    R"("order_number":"n","printed_at":"t","printer_name":"p","status":"s","message":"m")";

// The id is pasted in as raw JSON, not as a quoted string, so a caller can pass null, 1e2 or a
// string with its own quotes.
std::string with_order_id(const char* id) {
  return std::string(R"({"settings":{},"print_logs":[{"order_id":)") + id + "," + LOG + "}]}";
}

// Columns count from 1 and point at the offending token: in TrailingGarbage the object fills
// columns 1 to 31, a space follows, and x stands at 33. Duplicates are refused even under keys
// that would otherwise be skipped, and a line break in such a key is shown escaped.
// WrongTypeBeforeMissing lacks order_id as well, yet the bad status is what gets reported.
const BadText BAD_TEXTS[] = {
    {"Empty", "",
     "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
     "expected '[', '{', or a literal"},
    {"TrailingGarbage", R"({"settings":{},"print_logs":[]} x)",
     "parse error at line 1, column 33: syntax error while parsing value - invalid literal; last "
     "read: '\"print_logs\":[]} x'; expected end of input"},
    {"TrailingComma", "{\"settings\":{},\n\"print_logs\":[],}",
     "parse error at line 2, column 17: syntax error while parsing object key - unexpected '}'; "
     "expected string literal"},
    {"Comment", "// hi\n{\"settings\":{},\"print_logs\":[]}",
     "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
     "read: '/'"},
    {"DuplicateTopLevel", R"({"settings":{},"print_logs":[],"settings":{}})",
     "duplicate field `settings`"},
    {"DuplicateNested", R"({"settings":{"broker_url":"a","broker_url":"b"},"print_logs":[]})",
     "duplicate field `broker_url`"},
    {"DuplicateUnknownKey", R"({"settings":{},"print_logs":[],"x":{"y\n":1,"y\n":2}})",
     "duplicate field `y\\n`"},
    {"OnlySettings", R"({"settings":{}})", "missing field `print_logs`"},
    {"NotAnObject", "[]", "invalid type: sequence, expected struct AppState"},
    {"SettingsNull", R"({"settings":null,"print_logs":[]})",
     "invalid type: null, expected struct HollinSettings"},
    {"BrokerUrlNull", R"({"settings":{"broker_url":null},"print_logs":[]})",
     "invalid type: null, expected a string"},
    {"NotificationsString", R"({"settings":{"enable_notifications":"yes"},"print_logs":[]})",
     "invalid type: string \"yes\", expected a boolean"},
    {"SelectedPrintersString", R"({"settings":{"selected_printers":"A"},"print_logs":[]})",
     "invalid type: string \"A\", expected a sequence"},
    {"SelectedPrinterNumber", R"({"settings":{"selected_printers":["A",5]},"print_logs":[]})",
     "invalid type: integer `5`, expected a string"},
    {"LogsObject", R"({"settings":{},"print_logs":{}})", "invalid type: map, expected a sequence"},
    {"LogWithoutOrderId",
     R"({"settings":{},"print_logs":[{"order_number":"n","printed_at":"t","printer_name":"p",)"
     R"("status":"s","message":"m"}]})",
     "missing field `order_id`"},
    {"LogMessageNull",
     R"({"settings":{},"print_logs":[{"order_id":0,"order_number":"n","printed_at":"t",)"
     R"("printer_name":"p","status":"s","message":null}]})",
     "invalid type: null, expected a string"},
    {"WrongTypeBeforeMissing", R"({"settings":{},"print_logs":[{"status":true}]})",
     "invalid type: boolean `true`, expected a string"},
};
// GoogleTest builds test names from this field, so each name must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, ModelsRejects, testing::ValuesIn(BAD_TEXTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelsRead, OrderIdOnlyANonNegativeIntegerFittingU64) {
  struct Case {
    const char* id;
    const char* error;  // nullptr: accepted
  };
  // 18446744073709551616 is 2^64, one more than fits, so the parser hands it over as a floating
  // point number and the message says so. A fraction or exponent is refused even when the value is
  // whole, as with 1.0 and 1e2. A negative integer has the right type but not the right range,
  // hence "invalid value".
  const Case cases[] = {
      {"0", nullptr},
      {"18446744073709551615", nullptr},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"1e2", "invalid type: floating point `100.0`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u64"},
      {"null", "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = parse_app_state(with_order_id(c.id));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
    }
  }
}

TEST(ModelsRead, LoginResponseErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct LoginResponse"},
      {"42", "invalid type: integer `42`, expected struct LoginResponse"},
      {R"({"success":true,"client_id":"c","socket_token":"t","user_display_name":"n"})",
       "missing field `user_email`"},
      {R"({"success":1,"client_id":"c","socket_token":"t","user_display_name":"n",)"
       R"("user_email":"e"})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    // These texts are all valid JSON, so the parse must succeed and the error can only come from
    // the conversion.
    auto json = parse_strict(text);
    ASSERT_TRUE(json) << json.error();
    auto r = login_response_from_json(*json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  auto ok = login_response_from_json(
      *parse_strict(R"({"extra":0,"success":false,"client_id":"c","socket_token":"t",)"
                    R"("user_display_name":"n","user_email":"e"})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->success);
  EXPECT_EQ(ok->user_email, "e");
}

// The two faults surface at different stages: a missing password passes the parse and fails in the
// conversion, while a repeated username already fails in parse_strict, so no payload is ever built
// from it.
TEST(ModelsRead, LoginPayloadMissingAndDuplicate) {
  auto missing = login_payload_from_json(*parse_strict(R"({"username":"u"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `password`");
  auto dup = parse_strict(R"({"username":"u","username":"v","password":"p"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `username`");
}

}  // namespace
}  // namespace hollin
