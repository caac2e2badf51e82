#pragma once
// UTF-8 helpers for texts that come from C libraries and the environment.
#include <cstddef>
#include <string>
#include <string_view>

namespace hollin {

bool is_valid_utf8(std::string_view text);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the replacement the URL and Encoding standards use), so the text
// can always go into JSON.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends.
// Expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// `text` when it fits in `max_bytes`; otherwise its longest prefix that ends
// on a character boundary and leaves room for the marker "…", followed by it,
// so the result never exceeds `max_bytes` (when that is at least 3).
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace hollin
