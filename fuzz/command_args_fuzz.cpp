// Argument decoding of every command on arbitrary JSON: never crashes, and a
// rejection is always one of the dispatcher's standard errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/commands/commands.h"
#include "core/state/models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = hollin::parse_strict(text);
  if (!args) return 0;
  for (const auto& spec : hollin::command_table()) {
    auto decoded = hollin::decode_args(spec, *args);
    if (!decoded && decoded.error().find(spec.name) == std::string::npos) std::abort();
  }
  return 0;
}
