#pragma once
// Text pieces of the URL standard that the sign-in listener and the sign-in
// answer need: percent-decoding and the
// application/x-www-form-urlencoded split of a query.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hollin {

// "%41" becomes the byte 0x41; a '%' not followed by two hex digits is kept
// as it is ("%zz", "%4", a final "%").
std::string percent_decode(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits a query (without the leading '?') into name/value pairs in order:
// sequences between '&' (empty ones skipped), name and value at the first
// '=' (a sequence without '=' is a name with an empty value), '+' read as a
// space, percent-escapes decoded, invalid UTF-8 replaced. Written by hand
// because GUri refuses what browsers send and this must accept ("a&&b",
// "%zz", "%FF").
FormPairs parse_form_urlencoded(std::string_view query);

}  // namespace hollin
