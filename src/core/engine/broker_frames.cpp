#include "core/engine/broker_frames.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "core/support/json.h"
#include "core/support/utf8.h"

namespace hollin::broker {
namespace {

bool unreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

// A DOM reader that also keeps the text of a top-level "job_id" number (the
// document stores floats as doubles, which would round a long integer id),
// cuts a top-level "title" as it arrives, and bounds the nesting: the depth
// is counted in the parser's own callbacks and a frame deeper than
// MAX_FRAME_DEPTH stops the parse there, so no deep document is ever built,
// walked or destroyed.
class FrameReader {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit FrameReader(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    if (depth_ == 1 && at_job_id_) job_id_text_ = s;
    return dom_.number_float(v, s);
  }
  bool string(string_t& v) {
    if (depth_ == 1 && at_title_ && v.size() > MAX_TITLE_BYTES) v = cut_utf8(v, MAX_TITLE_BYTES);
    return dom_.string(v);
  }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(string_t& k) {
    at_job_id_ = depth_ == 1 && k == "job_id";
    at_title_ = depth_ == 1 && k == "title";
    return dom_.key(k);
  }
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() { return --depth_, dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    error_ = json_error_text(ex.what());
    return dom_.parse_error(position, token, ex);
  }

  const std::optional<std::string>& job_id_text() const { return job_id_text_; }
  const std::string& error() const { return error_; }

 private:
  bool deeper() {
    if (++depth_ <= MAX_FRAME_DEPTH) return true;
    error_ = "nested deeper than " + std::to_string(MAX_FRAME_DEPTH) + " levels";
    return false;
  }

  Dom dom_;
  int depth_ = 0;
  bool at_job_id_ = false;  // the last top-level key was "job_id"
  bool at_title_ = false;   // the last top-level key was "title"
  std::optional<std::string> job_id_text_;
  std::string error_;
};

// ---- the content's place in the frame ----------------------------------------

constexpr std::size_t NONE = std::string_view::npos;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end (past the closing quote) of the string that opens at text[at], or
// NONE; `escaped` is set when it holds a backslash.
std::size_t string_end(std::string_view text, std::size_t at, bool& escaped) {
  for (std::size_t i = at + 1; i < text.size();) {
    i = text.find_first_of("\"\\", i);
    if (i == NONE) return NONE;
    if (text[i] == '"') return i + 1;
    escaped = true;
    i += 2;
  }
  return NONE;
}

// The end of the value that starts at text[at], or NONE. Only finds the
// end: the JSON reader checks the value afterwards.
std::size_t value_end(std::string_view text, std::size_t at) {
  bool escaped = false;
  if (at >= text.size()) return NONE;
  if (text[at] == '"') return string_end(text, at, escaped);
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        i = string_end(text, i, escaped);
        if (i == NONE) return NONE;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return NONE;
  }
  std::size_t end = text.find_first_of(",}] \t\n\r", at);
  return end == NONE ? text.size() : end;
}

// Where the text of the top-level "content" string lies in the frame, when
// it can be used as it stands: the one "content" of an object whose keys have
// no escapes, holding printable ASCII without a backslash, which the JSON
// reader would give back unchanged. Base64 and URLs are such text. The
// pair is [begin, end) inside the quotes.
std::optional<std::pair<std::size_t, std::size_t>> plain_content(std::string_view text) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && json_space(text[i])) ++i;
  };
  skip_space();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (;;) {
    skip_space();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    bool escaped = false;
    std::size_t key_end = string_end(text, i, escaped);
    if (key_end == NONE || escaped) return std::nullopt;
    std::string_view key = text.substr(i + 1, key_end - i - 2);
    i = key_end;
    skip_space();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    std::size_t end = value_end(text, i);
    if (end == NONE) return std::nullopt;
    if (key == "content") {
      if (found || text[i] != '"') return std::nullopt;
      std::string_view inside = text.substr(i + 1, end - i - 2);
      bool plain = std::all_of(inside.begin(), inside.end(),
                               [](char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; });
      if (!plain) return std::nullopt;
      found.emplace(i + 1, end - 1);
    }
    i = end;
    skip_space();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (i < text.size() && text[i] == '}') return found;
    return std::nullopt;
  }
}

// The JSON text of a value read from a frame, written without recursion (the
// library's dump() recurses; the reader's depth bound keeps frames shallow,
// but nothing from a frame should depend on that). Stops once the text
// exceeds `limit` bytes.
std::string flat_dump(const Json& root, std::size_t limit = NONE) {
  auto scalar = [](const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  struct Level {
    const Json* node;
    Json::const_iterator next;
  };
  std::string out;
  std::vector<Level> open;
  auto enter = [&](const Json& v) {
    if (!v.is_structured()) return void(out += scalar(v));
    out += v.is_object() ? '{' : '[';
    open.push_back({&v, v.cbegin()});
  };
  enter(root);
  while (!open.empty() && out.size() <= limit) {
    Level& top = open.back();
    if (top.next == top.node->cend()) {
      out += top.node->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.node->cbegin()) out += ',';
    const Json& child = *top.next;
    if (top.node->is_object()) out += scalar(Json(top.next.key())) + ':';
    ++top.next;
    enter(child);  // may grow `open`: `top` is not used after this
  }
  return out;
}

std::string text_or_json(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return flat_dump(value, MAX_TITLE_BYTES);
}

// A job_id that names no job: missing, null, a boolean, an object, an array
// or the empty text.
bool names_no_job(const Json* id) {
  if (id == nullptr || id->is_null() || id->is_boolean() || id->is_structured()) return true;
  return id->is_string() && id->get_ref<const std::string&>().empty();
}

void read_job(Json& message, const std::optional<std::string>& job_id_text, PrintJob& job) {
  const Json* id = message.contains("job_id") ? &message["job_id"] : nullptr;
  if (id == nullptr) {
    job.job_id_json = "null";
  } else if (id->is_number_float() && job_id_text) {
    job.job_id_json = *job_id_text;
  } else {
    job.job_id_json = flat_dump(*id);
  }
  job.job_id = id != nullptr && id->is_string() ? id->get<std::string>() : job.job_id_json;
  if (names_no_job(id)) {
    job.problem = "missing job_id";
  } else {
    job.key = id->is_number() ? canonical_number(job.job_id_json) : job.job_id_json;
  }

  auto take = [&](const char* key, std::string& out) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) {
      if (it != message.end()) out = text_or_json(*it);
      if (job.problem.empty()) {
        job.problem = it == message.end()
                          ? std::string("missing field `") + key + "`"
                          : std::string("invalid type for `") + key + "`, expected a string";
      }
      return;
    }
    out = std::move(it->get_ref<std::string&>());
  };
  take("title", job.title);
  if (job.title.size() > MAX_TITLE_BYTES) job.title = cut_utf8(job.title, MAX_TITLE_BYTES);
  take("content_type", job.content_type);
  auto content = std::make_shared<std::string>();
  take("content", *content);
  job.content = *content;
  job.content_owner = std::move(content);
  if (auto it = message.find("printer_name"); it != message.end() && it->is_string()) {
    if (!it->get_ref<const std::string&>().empty()) job.printer_name = it->get<std::string>();
  }
}

}  // namespace

std::string encode_uri_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

std::string connection_url(std::string_view address, std::string_view client_id,
                           std::string_view token) {
  std::string url(address);
  url += address.find('?') == std::string_view::npos ? '?' : '&';
  url += "client_id=" + encode_uri_component(client_id);
  url += "&token=" + encode_uri_component(token);
  return url;
}

std::string register_frame(std::string_view client_id, std::string_view computer_name,
                           const std::vector<PrinterInfo>& printers) {
  Json list = Json::array();
  for (const PrinterInfo& printer : printers) list.push_back(to_json(printer));
  Json frame = {{"type", "register"},
                {"client_id", std::string(client_id)},
                {"computer_name", std::string(computer_name)},
                {"printers", std::move(list)}};
  return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ping_frame() { return R"({"type":"ping"})"; }

std::string print_status_frame(std::string_view job_id_json, std::string_view status,
                               std::string_view message) {
  auto text = [](std::string_view s) {
    return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::string frame = R"({"type":"print_status","job_id":)";
  frame += job_id_json;
  frame += R"(,"status":)" + text(status) + R"(,"message":)" + text(message) + "}";
  return frame;
}

std::expected<Message, std::string> parse_frame(std::string_view text,
                                                std::shared_ptr<const void> owner) {
  // A large document is not run through the JSON reader (which would build
  // it once more, growing as it goes): the reader sees the frame with an
  // empty "content", and the job's content points into the frame itself.
  auto plain = plain_content(text);
  std::string rest;
  if (plain) {
    rest.reserve(text.size() - (plain->second - plain->first));
    rest.append(text.substr(0, plain->first)).append(text.substr(plain->second));
  }
  Json root;
  std::optional<std::string> job_id_text;
  auto read = [&](std::string_view json) -> std::expected<void, std::string> {
    root = Json();
    FrameReader reader(root);
    bool ok = Json::sax_parse(json.begin(), json.end(), &reader);
    job_id_text = reader.job_id_text();
    if (ok && !root.is_discarded()) return {};
    return std::unexpected(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  };
  if (!plain || !read(rest)) {
    // Read as it came, so that an error names the frame's own positions.
    plain.reset();
    if (auto done = read(text); !done) return std::unexpected(std::move(done.error()));
  }
  if (!root.is_object()) return std::unexpected(std::string("not a JSON object"));

  Message message;
  if (auto it = root.find("type"); it != root.end() && it->is_string()) message.type = *it;
  if (message.type == "pong") {
    message.kind = Message::Kind::pong;
  } else if (message.type == "error") {
    message.kind = Message::Kind::error;
    auto it = root.find("message");
    message.error_message =
        it != root.end() && it->is_string() && !it->get_ref<const std::string&>().empty()
            ? it->get<std::string>()
            : std::string("Connection rejected by cloud server");
  } else if (message.type == "print_job") {
    message.kind = Message::Kind::print_job;
    read_job(root, job_id_text, message.job);
    if (plain) {
      std::string_view content = text.substr(plain->first, plain->second - plain->first);
      if (owner) {
        message.job.content = content;
        message.job.content_owner = std::move(owner);
      } else {
        auto copy = std::make_shared<const std::string>(content);
        message.job.content = *copy;
        message.job.content_owner = std::move(copy);
      }
    }
  }
  return message;
}

std::string canonical_number(std::string_view text) {
  constexpr long long EXPONENT_CAP = 1'000'000'000'000'000;
  constexpr long long PLAIN_ZEROS = 40;  // beyond this many added zeros: an exponent
  auto digit = [&](std::size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
  };
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::string digits;   // every digit written, before and after the point
  long long point = 0;  // how many of them come before the point
  for (; digit(i); ++i, ++point) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) digits += text[i];
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool down = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; digit(i); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), EXPONENT_CAP);
    if (down) exponent = -exponent;
  }
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  point -= static_cast<long long>(first);
  digits.erase(digits.find_last_not_of('0') + 1);

  const long long n = static_cast<long long>(digits.size());
  const long long dot = point + exponent;  // where the point goes among `digits`
  std::string out = negative ? "-" : "";
  if (dot >= n && dot - n <= PLAIN_ZEROS) {
    out += digits + std::string(static_cast<std::size_t>(dot - n), '0');
  } else if (dot > 0 && dot < n) {
    out += digits.substr(0, static_cast<std::size_t>(dot)) + "." +
           digits.substr(static_cast<std::size_t>(dot));
  } else if (dot <= 0 && -dot <= PLAIN_ZEROS) {
    out += "0." + std::string(static_cast<std::size_t>(-dot), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(dot - 1);
  }
  return out;
}

std::string registered_computer_name(std::string_view name) {
  constexpr std::string_view LOCAL = ".local";
  if (name.size() >= LOCAL.size() && name.substr(name.size() - LOCAL.size()) == LOCAL) {
    name.remove_suffix(LOCAL.size());
  }
  return std::string(name);
}

}  // namespace hollin::broker
