// Strict standard Base64: canonical input decodes, every fault class is
// refused with a description that names it.
#include "core/printing/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace hollin {
namespace {

std::string decoded(std::string_view in) {
  auto out = base64::decode(in);
  return out ? "ok:" + *out : "error:" + out.error();
}

TEST(Base64, CanonicalInputDecodes) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"JVBERi0xLjQK", "%PDF-1.4\n"},
      {"AAAA", std::string(3, '\0')},
      {"////", "\xFF\xFF\xFF"},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.in), "ok:" + c.out) << c.in;
}

TEST(Base64, EveryFaultClassIsNamed) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  const Case cases[] = {
      // bytes outside the alphabet, wherever they are
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zm9-", "Invalid symbol 45, offset 3."},  // URL-safe alphabet
      {"Zm9_YmFy", "Invalid symbol 95, offset 3."},
      {"Zm\0v"sv, "Invalid symbol 0, offset 2."},
      {"Zm9v\xC3\xA9", "Invalid symbol 195, offset 4."},
      {"AAAAAAAAAAAAAAAAAAAA.AAA", "Invalid symbol 46, offset 20."},  // inside the fast loop
      {"AA=A", "Invalid symbol 61, offset 2."},                       // "=" inside
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},                   // concatenated groups
      // a lone symbol in the last group
      {"Z", "Invalid input length."},
      {"Zm9vY", "Invalid input length."},
      {"Zm9vY===", "Invalid input length."},
      // padding missing, excessive or where none belongs
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"====", "Invalid padding"},
      {"=", "Invalid padding"},
      // non-canonical: unused bits of the last symbol set
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.in), "error:" + std::string(c.error)) << c.in;
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 rng(42);
  for (std::size_t size = 0; size < 300; ++size) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::string encoded = base64::encode(bytes);
    EXPECT_EQ(decoded(encoded), "ok:" + bytes) << size;
  }
}

TEST(Base64, DecodeIntoWritesOnlyTheDecodedBytes) {
  std::string buffer(base64::max_decoded_size(8), '#');
  auto written = base64::decode_into("Zm9vYmE=", buffer.data());
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 5u);
  EXPECT_EQ(buffer.substr(0, 5), "fooba");
}

// Every byte value at every position of a text long enough for the vector
// blocks: a symbol decodes like the reference, anything else is reported at
// its own offset.
TEST(Base64, EveryByteAtEveryPositionOfALongText) {
  std::string plain;
  for (int i = 0; i < 72; ++i) plain += static_cast<char>(i * 37 + 11);
  const std::string text = base64::encode(plain);  // 96 symbols, no padding
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    for (int b = 0; b < 256; ++b) {
      std::string changed = text;
      changed[pos] = static_cast<char>(b);
      auto out = base64::decode(changed);
      std::size_t value = kAlphabet.find(static_cast<char>(b));
      if (b == '=' && pos == text.size() - 1) {
        // Now a padded text: canonical only if the symbol before has no spare bits.
        const std::string expected = "Invalid last symbol " +
                                     std::to_string(static_cast<unsigned char>(text[pos - 1])) +
                                     ", offset " + std::to_string(pos - 1) + ".";
        ASSERT_EQ(out ? "decoded" : out.error(), expected);
        continue;
      }
      if (value == std::string_view::npos) {
        const std::string expected =
            "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(pos) + ".";
        ASSERT_EQ(out ? "decoded" : out.error(), expected) << pos << " " << b;
        continue;
      }
      // Re-encode what came out: the text must come back unchanged.
      ASSERT_TRUE(out) << pos << " " << b << " " << out.error();
      ASSERT_EQ(base64::encode(*out), changed) << pos << " " << b;
    }
  }
}

}  // namespace
}  // namespace hollin
