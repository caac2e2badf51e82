/*
 * Table tests for three layers of query decoding: repair of invalid UTF-8, percent escapes, and
 * the split into name and value pairs. The form rows show the layers together: %FF becomes U+FFFD,
 * while %zz stays as written.
 */
#include "core/account/form_query.h"

#include <gtest/gtest.h>

#include "core/support/utf8.h"

namespace hollin {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string expected;
};

// A truncated but so far valid prefix gives one replacement: E2 9C before x is one. Where the
// second byte is already impossible, each byte counts alone: 80 may not follow E0, so E0 80 AF
// gives three.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multibyte kept", "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", "é✓😀"},
      {"lone continuation", "a\x80z", "a" + fffd + "z"},
      {"lone FF", "\xFF", fffd},
      {"overlong two-byte", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"truncated three-byte then ascii", "\xE2\x9Cx", fffd + "x"},
      {"truncated at end", "ok\xF0\x9F\x98", "ok" + fffd},
      {"bad byte restarts a sequence", "\xE2\xC3\xA9", fffd + "é"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << c.name;
  }
}

// A broken escape keeps its percent sign and decoding resumes at the next character, so %%41 gives
// %A. A plus stays a plus here; only the form parser makes it a space.
TEST(PercentDecode, DecodesValidEscapesAndKeepsBrokenOnes) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41%62c", "Abc"}, {"%zz", "%zz"}, {"%4", "%4"},       {"%", "%"},
      {"100%", "100%"},   {"%%41", "%A"}, {"%e2%9C%93", "✓"}, {"%00", std::string(1, '\0')},
      {"+", "+"},         {"%2B", "+"},   {"%4g%41", "%4gA"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(percent_decode(input), expected) << input;
  }
}

struct FormCase {
  const char* query;
  FormPairs expected;
};

// Empty pieces between ampersands vanish, but =v keeps its empty name. The first equals sign
// splits, so a=b=c has the value b=c. Repeated names stay, in order.
TEST(ParseFormUrlencoded, SplitsLikeTheFormEncoding) {
  const std::string fffd = "\xEF\xBF\xBD";
  const FormCase cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a&&b", {{"a", ""}, {"b", ""}}},
      {"&&&", {}},
      {"name", {{"name", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"x=a+b%20c", {{"x", "a b c"}}},
      {"x=%2B", {{"x", "+"}}},
      {"x=%zz", {{"x", "%zz"}}},
      {"x=%FF", {{"x", fffd}}},
      {"x=%E2%9C%93", {{"x", "✓"}}},
      {"a+b=1", {{"a b", "1"}}},
      {"%74oken=1", {{"token", "1"}}},
      {"x=1&x=2", {{"x", "1"}, {"x", "2"}}},
      {"x=;$(id)'\"", {{"x", ";$(id)'\""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_form_urlencoded(c.query), c.expected) << c.query;
  }
}

}  // namespace
}  // namespace hollin
