// The state-file reader on arbitrary bytes: never crashes, and whatever it
// accepts writes back as text that reads to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/state/models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = hollin::parse_app_state(text);
  if (!state) return 0;
  auto again = hollin::parse_app_state(hollin::to_pretty(hollin::to_json(*state)));
  if (!again || !(*again == *state)) std::abort();
  return 0;
}
