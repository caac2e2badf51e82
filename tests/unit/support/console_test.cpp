/*
 * Checks console text escaping against a table of inputs, each with its expected escaped and
 * quoted form. Plain letters, accents and symbols must survive, while control and
 * direction-changing characters must turn into readable codes.
 */
#include "core/support/console.h"

#include <gtest/gtest.h>

#include <string>

namespace hollin {
namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
  std::string quoted;
};

TEST(Console, TerminalControlsBecomeVisibleText) {
  const EscapeCase cases[] = {
      {"plain", "Order #1", "Order #1", "\"Order #1\""},
      {"letters beyond ASCII", "Café ☕ Ünïcode", "Café ☕ Ünïcode", "\"Café ☕ Ünïcode\""},
      {"line breaks", "a\nb\rc\td", "a\\u{a}b\\u{d}c\\u{9}d", "\"a\\nb\\rc\\td\""},
      {"title and clear screen", "\x1b]0;x\x07\x1b[2J", "\\u{1b}]0;x\\u{7}\\u{1b}[2J",
       "\"\\u{1b}]0;x\\u{7}\\u{1b}[2J\""},
      {"DEL and C1 CSI",
       "a\x7f\xc2\x9b"
       "b",
       "a\\u{7f}\\u{9b}b", "\"a\\u{7f}\\u{9b}b\""},
      {"bidi override", "abc\u202Edcb\u2066x\u2069\u200F",
       "abc\\u{202e}dcb\\u{2066}x\\u{2069}\\u{200f}",
       "\"abc\\u{202e}dcb\\u{2066}x\\u{2069}\\u{200f}\""},
      {"line separator", "a\u2028b", "a\\u{2028}b", "\"a\\u{2028}b\""},
      {"invalid UTF-8", "a\xff\xc3", "a\uFFFD\uFFFD", "\"a\uFFFD\uFFFD\""},
      {"quotes", "say \"hi\" \\o/", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.text), c.escaped);
    EXPECT_EQ(quote_for_console(c.text), c.quoted);
    // Escaping what was escaped changes nothing: a line may pass twice.
    EXPECT_EQ(escape_controls(c.escaped), c.escaped);
  }
}

}  // namespace
}  // namespace hollin
