#pragma once
// UTF-8 helpers for texts that come from C libraries and the environment.
#include <string>
#include <string_view>

namespace hollin {

bool is_valid_utf8(std::string_view text);

// Invalid sequences replaced by U+FFFD, so the text can always go into JSON.
std::string make_valid_utf8(std::string_view text);

// Removes Unicode white space (the White_Space property) from both ends.
// Expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace hollin
