// Libraries opened at run time: the errors a user sees when one is missing or
// broken, and the two the program opens on first use.
#include "core/support/shared_library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "core/printing/cups_library.h"
#include "core/support/curl_library.h"

// Declared only: no library defines it, so binding it must fail.
extern "C" int hollin_absent_function(const char*);

namespace hollin {
namespace {

// Both names are ones libc.so.6 exports, so bind_all has to fill both slots.
struct LibcFunctions {
  HOLLIN_DLSYM_SLOT(strlen);
  HOLLIN_DLSYM_SLOT(strcmp);
};

// A present function ahead of an absent one: binding gets past strlen and fails on the second
// slot, so the error has to name that one.
struct LibcWithAbsentFunction {
  HOLLIN_DLSYM_SLOT(strlen);
  HOLLIN_DLSYM_SLOT(hollin_absent_function);
};

TEST(SharedLibraryTest, AMissingLibraryOrFunctionIsNamedInTheError) {
  // The name appears twice in the expected text: once in the "Cannot load" prefix and once at the
  // start of the dynamic loader's own message.
  auto absent = SharedLibrary::open("libhollin-absent.so.1");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(),
            "Cannot load libhollin-absent.so.1: libhollin-absent.so.1: cannot open shared object "
            "file: No such file or directory");

  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  // Null to begin with, so the check after the failed bind shows that no address was stored.
  std::size_t (*length)(const char*) = nullptr;
  auto missing = libc->bind(length, "hollin_absent_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot load libc.so.6: it has no hollin_absent_function");
  EXPECT_EQ(length, nullptr);

  // The same handle and the same pointer again: a failed bind must not spoil the library for the
  // next one.
  ASSERT_TRUE(libc->bind(length, "strlen"));
  EXPECT_EQ(length("hollin"), 6u);
}

TEST(SharedLibraryTest, AMovedLibraryKeepsItsFunctionsWorking) {
  auto opened = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(opened) << opened.error();
  // The moved-from object lives on inside `opened` until the test ends, so binding through `kept`
  // shows that the handle went along with the move.
  SharedLibrary kept = std::move(*opened);
  int (*compare)(const char*, const char*) = nullptr;
  ASSERT_TRUE(kept.bind(compare, "strcmp"));
  EXPECT_EQ(compare("a", "a"), 0);
}

TEST(SharedLibraryTest, ATableBindsEachSlotOrNamesTheFirstMissingFunction) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();

  LibcFunctions f{};
  auto bound = bind_all(*libc, f, HOLLIN_DLSYM_ARG(strlen), HOLLIN_DLSYM_ARG(strcmp));
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(f.strlen("hollin"), 6u);
  EXPECT_LT(f.strcmp("a", "b"), 0);

  // The braces zero the slots. Without them the pointers would start indeterminate and the null
  // check at the end would prove nothing.
  LibcWithAbsentFunction g{};
  auto missing =
      bind_all(*libc, g, HOLLIN_DLSYM_ARG(strlen), HOLLIN_DLSYM_ARG(hollin_absent_function));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot load libc.so.6: it has no hollin_absent_function");
  EXPECT_EQ(g.hollin_absent_function, nullptr);
}

TEST(SharedLibraryTest, CurlAndCupsOpenOnFirstUseWithEveryFunction) {
  auto curl = http::load_curl();
  ASSERT_TRUE(curl) << curl.error();
  // Calling through the table shows that a slot holds a working function, which a successful load
  // alone would not.
  EXPECT_STREQ((*curl)->curl_easy_strerror(CURLE_OK), "No error");
  EXPECT_EQ(&http::curl(), *curl);  // one set of functions per process

  auto cups = load_cups();
  ASSERT_TRUE(cups) << cups.error();
  EXPECT_STREQ((*cups)->ippOpString(IPP_OP_GET_JOBS), "Get-Jobs");
  EXPECT_EQ(&hollin::cups(), *cups);
}

}  // namespace
}  // namespace hollin
