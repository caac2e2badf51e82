#pragma once
// The broker's wire format: the connection address, the frames the client
// sends and the reading of the frames the broker sends. Every frame is one
// JSON object in a text frame, named by its "type".
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/models.h"

namespace hollin::broker {

// `address` + "?" (or "&" when it already has a query) + client_id=…&token=…,
// both encoded as URI components (everything but A-Z a-z 0-9 - _ . ! ~ * ' ( )
// as %XX of its UTF-8 bytes). An empty token is still sent.
std::string connection_url(std::string_view address, std::string_view client_id,
                           std::string_view token);
std::string encode_uri_component(std::string_view text);

std::string register_frame(std::string_view client_id, std::string_view computer_name,
                           const std::vector<PrinterInfo>& printers);
std::string ping_frame();
// `job_id_json` is the job's id exactly as the broker wrote it (JSON text), so
// an id beyond a double's precision comes back digit for digit.
std::string print_status_frame(std::string_view job_id_json, std::string_view status,
                               std::string_view message);

// How deep a frame may nest. Broker frames are flat objects; a deeper one is
// refused while it is read (see FrameReader), before anything is built of it.
inline constexpr int MAX_FRAME_DEPTH = 64;
// A job's title is cut to this many bytes (on a character boundary) as it is
// read, so everything that holds it afterwards holds the cut text.
inline constexpr std::size_t MAX_TITLE_BYTES = 4096;

// A pushed job. The fields are as received; `problem` names the first field
// that print_raw_job could not take ("" when the job is well formed). A job_id
// that is missing, null, a boolean, an object, an array or "" is the problem
// "missing job_id", before any other.
struct PrintJob {
  std::string job_id_json;  // JSON text of job_id ("null" when missing)
  std::string job_id;       // the id as print_raw_job takes it: a string as is, else its JSON text
  // The job's identity: equal numbers are one job whatever their spelling
  // (7, 7.0 and 7e0 are all "7"); a string id is its JSON text, so "7" and 7
  // stay apart. The journal and the running set are keyed on it.
  std::string key;
  std::string title;  // a text title, or the JSON text of another value; cut to MAX_TITLE_BYTES
  std::string content_type;
  // The document text, kept alive by `content_owner`: the frame's own bytes
  // when the text could be used as it stands (a large document is then never
  // copied), otherwise the reader's string.
  std::string_view content;
  std::shared_ptr<const void> content_owner;
  std::optional<std::string> printer_name;  // missing, null or "" → every selected printer
  std::string problem;
};

struct Message {
  enum class Kind { pong, error, print_job, other };
  Kind kind = Kind::other;
  std::string type;           // as received, for diagnostics
  std::string error_message;  // "error": its message, or "Connection rejected by cloud server"
  PrintJob job;               // "print_job" only
};

// Reads one frame. Not JSON, or not an object: the reader's description.
// `owner`, when given, keeps `text` alive: a job's content that is plain
// printable ASCII (Base64, a URL) is then a view into `text` sharing that
// owner, never copied; other content is the reader's string, moved out.
std::expected<Message, std::string> parse_frame(std::string_view text,
                                                std::shared_ptr<const void> owner = {});

// The computer name as registered: one trailing ".local" (lower case only)
// removed.
std::string registered_computer_name(std::string_view name);

// The canonical text of a JSON number written as `text` (its digits without
// leading or trailing zeros, the point placed by the exponent): "7", "7.0"
// and "7e0" are "7", "-0.50" is "-0.5", "1e400" is "1e400". Exact for any
// precision: nothing goes through a double.
std::string canonical_number(std::string_view text);

}  // namespace hollin::broker
