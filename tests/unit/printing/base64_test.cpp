// Strict standard Base64: canonical input decodes, every fault class is
// refused with a description that names it.
#include "core/printing/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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
  constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    for (int b = 0; b < 256; ++b) {
      std::string changed = text;
      changed[pos] = static_cast<char>(b);
      auto out = base64::decode(changed);
      std::size_t value = ALPHABET.find(static_cast<char>(b));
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

// decode_pieces' pieces joined, or its error; `sizes` gets each piece's size.
std::string pieced(std::string_view in, std::size_t piece_bytes,
                   std::vector<std::size_t>* sizes = nullptr) {
  std::string joined;
  auto total = base64::decode_pieces(
      in,
      [&](std::string_view piece) {
        joined += piece;
        if (sizes != nullptr) sizes->push_back(piece.size());
      },
      piece_bytes);
  if (!total) return "error:" + total.error();
  EXPECT_EQ(*total, joined.size()) << in;
  return "ok:" + joined;
}

// Whatever the piece size, the joined pieces are decode()'s bytes and a fault
// is decode()'s error, for every length, padding and the fault classes.
TEST(Base64Pieces, MatchTheWholeDecodeForEveryPieceSize) {
  std::mt19937 rng(7);
  std::vector<std::string> texts = {"Zm9v\nYmFy", " Zm9v",    "Zm9vY",    "Zg",       "Zm9v=",
                                    "Zm9v====",   "Zh==",     "Zm9vYh==", "Zg==Zg==", "AA=A",
                                    "====",       "Zm9vYmE=", "Zm8=",     ""};
  for (std::size_t size = 0; size < 120; ++size) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::string text = base64::encode(bytes);
    texts.push_back(text);
    if (!text.empty()) {
      text[rng() % text.size()] = '.';  // one fault somewhere
      texts.push_back(text);
    }
  }
  for (std::size_t piece : {1u, 3u, 4u, 6u, 7u, 12u, 48u, 1000u}) {
    for (const std::string& text : texts) {
      ASSERT_EQ(pieced(text, piece), decoded(text)) << piece << " " << text;
    }
  }
}

TEST(Base64Pieces, PiecesHaveTheStatedSizes) {
  struct Case {
    std::size_t plain;  // bytes encoded
    std::size_t piece;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {0, 12, {0}},                // an empty text still ends in one (empty) piece
      {2, 12, {2}},                // only a partial group
      {48, 12, {12, 12, 12, 12}},  // whole pieces, no tail
      {50, 12, {12, 12, 12, 14}},  // the partial group rides with the last piece
      {7, 1, {3, 4}},              // below three, a piece is one group
      {9, 4, {3, 3, 3}},           // rounded down to whole groups
      {30, 1000, {30}},            // shorter than a piece: whole
      {36, 24, {24, 12}},          // the last piece is shorter
  };
  for (const Case& c : cases) {
    std::string plain(c.plain, 'x');
    std::vector<std::size_t> sizes;
    EXPECT_EQ(pieced(base64::encode(plain), c.piece, &sizes), "ok:" + plain) << c.plain;
    EXPECT_EQ(sizes, c.sizes) << c.plain << " in " << c.piece;
  }
}

// A fault on either side of a piece boundary is found at its own offset, and
// only the pieces wholly before it were handed over.
TEST(Base64Pieces, AFaultAtAPieceBoundaryStopsThere) {
  const std::string text = base64::encode(std::string(48, 'q'));  // 64 symbols
  struct Case {
    std::size_t offset;
    std::size_t pieces_before;
  };
  const Case cases[] = {{0, 0}, {15, 0}, {16, 1}, {31, 1}, {32, 2}, {63, 3}};
  for (const Case& c : cases) {
    std::string bad = text;
    bad[c.offset] = '\n';
    std::vector<std::size_t> sizes;
    EXPECT_EQ(pieced(bad, 12, &sizes),
              "error:Invalid symbol 10, offset " + std::to_string(c.offset) + ".");
    EXPECT_EQ(sizes, std::vector<std::size_t>(c.pieces_before, 12)) << c.offset;
  }
  // The end is checked before the last piece goes out.
  std::vector<std::size_t> sizes;
  EXPECT_EQ(pieced(base64::encode(std::string(50, 'q')) + "=", 12, &sizes),
            "error:Invalid padding");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{12, 12, 12}));
}

}  // namespace
}  // namespace hollin
