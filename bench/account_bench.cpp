// Cost of the sign-in paths that run per request: judging a browser's
// request line, and reading a sign-in answer.
#include <benchmark/benchmark.h>

#include <string>

#include "core/account/login.h"
#include "core/account/sso_request.h"
#include "core/support/utf8.h"

namespace {

// The query carries 64 plain letters and then one percent escape (%2B) in the token, and ordinary
// browser headers follow up to the blank line. The string is built once, outside the timing.
const std::string REQUEST =
    "GET /?client_id=ck_8f14e45fceea167a5a36dedd4bea2543&token=" + std::string(64, 'a') +
    "%2Bb HTTP/1.1\r\nHost: 127.0.0.1:41234\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\n\r\n";

void BM_JudgeSsoRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hollin::judge_sso_request(REQUEST));
}
BENCHMARK(BM_JudgeSsoRequest);

void BM_JudgeFullBufferWithoutLineEnd(benchmark::State& state) {
  // No CR or LF occurs in these 2048 bytes, so a search for the line end has to run through all of
  // them.
  const std::string garbage(2048, '\xFF');
  for (auto _ : state) benchmark::DoNotOptimize(hollin::judge_sso_request(garbage));
}
BENCHMARK(BM_JudgeFullBufferWithoutLineEnd);

void BM_Utf8Lossy2KiB(benchmark::State& state) {
  // Each unit is 9 bytes: three ASCII letters, a two-byte character, a three-byte character and a
  // space. Growth stops after 228 units, at 2052 bytes, so no character is cut in half.
  std::string text;
  while (text.size() < 2048) text += "abc\xC3\xA9\xE2\x9C\x93 ";
  for (auto _ : state) benchmark::DoNotOptimize(hollin::utf8_lossy(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Lossy2KiB);

void BM_InterpretLoginAnswer(benchmark::State& state) {
  const std::string body =
      R"({"success":true,"client_id":"ck_8f14e45f","socket_token":"st_0123456789abcdef",)"
      R"("user_display_name":"Ana","user_email":"ana@example.com"})";
  for (auto _ : state) benchmark::DoNotOptimize(hollin::interpret_login_answer(200, body));
}
BENCHMARK(BM_InterpretLoginAnswer);

}  // namespace

BENCHMARK_MAIN();
