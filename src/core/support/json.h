#pragma once
// The one JSON type of the program: ordered, so records keep the key order
// their tables give when written.
#include <nlohmann/json.hpp>

namespace hollin {
using Json = nlohmann::ordered_json;
}  // namespace hollin
