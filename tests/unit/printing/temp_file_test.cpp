// Temporary file names: the given stem when the name fits the file system,
// otherwise the stem's head and a hash of the whole stem.
#include "core/printing/temp_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/support/utf8.h"
#include "support/printing_fixture.h"

namespace hollin {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TempFileName, LongStemsAreShortenedWithAHashOfTheWholeStem) {
  const struct Case {
    const char* name;
    std::string stem;
    std::string file;
  } cases[] = {
      {"short", "hollin_raw_job_J1_Desk", "hollin_raw_job_J1_Desk.pdf"},
      // 251 + ".pdf" is exactly the 255 bytes a name may have: kept.
      {"fits exactly", repeat("j", 251), repeat("j", 251) + ".pdf"},
      {"one byte over", repeat("j", 252), repeat("j", 234) + "_a97a66b5abc67002.pdf"},
      {"long", repeat("j", 300), repeat("j", 234) + "_ea72244c15e7df9c.pdf"},
      {"differs at the end", repeat("j", 299) + "k", repeat("j", 234) + "_3d210b26ddd6bffd.pdf"},
      // The cut falls inside a two-byte character: the whole character goes.
      {"UTF-8", "a" + repeat("é", 200), "a" + repeat("é", 116) + "_ae4fd966ffd31704.pdf"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir("hollin-names");
    auto file = TempFile::create(dir.path(), c.stem, "pdf");
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    EXPECT_EQ(file->path().filename().string(), c.file) << c.name;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{c.file}) << c.name;
  }
}

TEST(TempFileName, ATakenLongNameGetsARandomSuffixThatStillFits) {
  testing::ScratchDir dir("hollin-names");
  const std::string stem = repeat("j", 300);
  auto first = TempFile::create(dir.path(), stem, "jpeg");
  auto second = TempFile::create(dir.path(), stem, "jpeg");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  std::string name = second->path().filename().string();
  EXPECT_EQ(name.size(), 255u);
  EXPECT_TRUE(name.starts_with(repeat("j", 224) + "_")) << name;
  EXPECT_TRUE(name.ends_with(".jpeg")) << name;
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(TempFileName, AnExtensionThatLeavesNoRoomIsRefused) {
  testing::ScratchDir dir("hollin-names");
  auto file = TempFile::create(dir.path(), "stem", repeat("e", 253));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "File name too long");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace hollin
