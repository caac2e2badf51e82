#pragma once
// Field tables: one table per record names each key, its member and whether
// it is required, and drives both the record's JSON form (keys in table order)
// and its strict reading. Command argument structs use the same tables.
//
// A record declares its table by specialising Fields:
//   template <> struct Fields<PrintLog> {
//     static constexpr std::string_view name = "PrintLog";
//     static constexpr std::tuple table{field("order_id", &PrintLog::order_id), ...};
//   };
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/support/json.h"

namespace hollin {

template <class T>
struct Fields;  // specialised per record

template <class T>
concept Record = requires {
  Fields<T>::name;
  Fields<T>::table;
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  bool required;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, true};
}

// A field whose key may be absent: the member keeps its default.
template <class T, class M>
constexpr Field<T, M> optional_field(std::string_view key, M T::*member) {
  return {key, member, false};
}

namespace fields_detail {

// Calls f(field) for every field of T's table, in table order.
template <Record T, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, Fields<T>::table);
}

template <Record T>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Fields<T>::table)>>;

}  // namespace fields_detail

// ---- writing ----

inline Json write_value(const std::string& v) { return Json(v); }
inline Json write_value(bool v) { return Json(v); }
inline Json write_value(std::uint64_t v) { return Json(v); }
template <class V>
Json write_value(const std::optional<V>& v);
template <class V>
Json write_value(const std::vector<V>& v);
template <Record T>
Json to_json(const T& record);

template <class V>
Json write_value(const std::optional<V>& v) {
  return v ? write_value(*v) : Json(nullptr);
}

template <class V>
Json write_value(const std::vector<V>& v) {
  Json out = Json::array();
  for (const auto& item : v) out.push_back(write_value(item));
  return out;
}

template <Record T>
Json write_value(const T& record) {
  return to_json(record);
}

// Keys in table order, every field written (an empty optional as null).
template <Record T>
Json to_json(const T& record) {
  Json j = Json::object();
  fields_detail::for_each_field<T>(
      [&](const auto& f) { j[std::string(f.key)] = write_value(record.*(f.member)); });
  return j;
}

// ---- reading ----

// How a value that did not fit is named: "integer `5`", "string \"x\"", "map".
std::string describe_json(const Json& v);
// "invalid type: <described value>, expected <expected>".
std::string invalid_type(const Json& v, std::string_view expected);

std::expected<void, std::string> read_value(const Json& v, std::string& out);
std::expected<void, std::string> read_value(const Json& v, bool& out);
std::expected<void, std::string> read_value(const Json& v, std::uint64_t& out);
template <class V>
std::expected<void, std::string> read_value(const Json& v, std::optional<V>& out);
template <class V>
std::expected<void, std::string> read_value(const Json& v, std::vector<V>& out);
template <Record T>
std::expected<T, std::string> read_record(const Json& v);

// null reads as empty; anything else as V.
template <class V>
std::expected<void, std::string> read_value(const Json& v, std::optional<V>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  V value{};
  if (auto r = read_value(v, value); !r) return r;
  out = std::move(value);
  return {};
}

template <class V>
std::expected<void, std::string> read_value(const Json& v, std::vector<V>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    V value{};
    if (auto r = read_value(item, value); !r) return r;
    out.push_back(std::move(value));
  }
  return {};
}

template <Record T>
std::expected<void, std::string> read_value(const Json& v, T& out) {
  auto r = read_record<T>(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// Reads an object field by field: values are checked in the order they occur,
// unknown keys skipped, then the first missing required field (table order) is
// reported as "missing field `key`".
template <Record T>
std::expected<T, std::string> read_record(const Json& v) {
  if (!v.is_object()) {
    return std::unexpected(invalid_type(v, "struct " + std::string(Fields<T>::name)));
  }
  T out{};
  std::array<bool, fields_detail::field_count<T>> seen{};
  for (const auto& [key, value] : v.items()) {
    std::expected<void, std::string> read;
    std::size_t i = 0;
    fields_detail::for_each_field<T>([&](const auto& f) {
      if (read && !seen[i] && f.key == key) {
        read = read_value(value, out.*(f.member));
        seen[i] = true;
      }
      ++i;
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  std::optional<std::string_view> missing;
  std::size_t i = 0;
  fields_detail::for_each_field<T>([&](const auto& f) {
    if (!missing && f.required && !seen[i]) missing = f.key;
    ++i;
  });
  if (missing) return std::unexpected("missing field `" + std::string(*missing) + "`");
  return out;
}

// Why a command's arguments did not read: the key and, for a present value,
// the reader's description (empty when the key is missing).
struct ArgError {
  std::string_view key;
  std::string reason;
};

// Reads command arguments one key at a time in table order; the first missing
// required key or failing value ends reading. Anything but an object reads as
// an object without keys; keys not in the table are ignored.
template <Record T>
std::expected<T, ArgError> read_args(const Json& v) {
  T out{};
  std::optional<ArgError> error;
  fields_detail::for_each_field<T>([&](const auto& f) {
    if (error) return;
    const Json* value = nullptr;
    if (v.is_object()) {
      auto it = v.find(f.key);
      if (it != v.end()) value = &*it;
    }
    if (!value) {
      if (f.required) error = ArgError{f.key, {}};
      return;
    }
    if (auto r = read_value(*value, out.*(f.member)); !r) {
      error = ArgError{f.key, std::move(r.error())};
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return out;
}

// The keys of T's table, in table order.
template <Record T>
constexpr auto field_keys() {
  std::array<std::string_view, fields_detail::field_count<T>> keys{};
  std::size_t i = 0;
  fields_detail::for_each_field<T>([&](const auto& f) { keys[i++] = f.key; });
  return keys;
}

}  // namespace hollin
