/*
 * Reads single JSON values into C++ types without any conversion, and words the error when the
 * type does not fit. The templates in fields.h end up in these read_value() overloads for each
 * string, boolean or integer. A failed read leaves `out` as it was.
 */
#include "core/state/fields.h"

namespace hollin {

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // dump() supplies the quotes and escapes, so a line break in the text cannot split the
      // message.
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

std::expected<void, std::string> read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

std::expected<void, std::string> read_value(const Json& v, std::uint64_t& out) {
  // Must come before the next test, because is_number_integer() is true for unsigned values too.
  // -1 gives "invalid value: integer `-1`, expected u64", while 5.0 is a float and gives "invalid
  // type".
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer()) {  // only negative values land here
    return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u64");
  }
  return std::unexpected(invalid_type(v, "u64"));
}

}  // namespace hollin
