// Reading broker frames of arbitrary bytes: with or without an owner of the
// bytes the outcome is the same, and a job's content is what the JSON
// library itself reads for the top-level "content" (the last one written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/broker_frames.h"
#include "core/support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto owned = hollin::broker::parse_frame(*bytes, bytes);
  auto copied = hollin::broker::parse_frame(*bytes);
  if (owned.has_value() != copied.has_value()) std::abort();
  if (!owned) {
    if (owned.error().empty() || owned.error() != copied.error()) std::abort();
    return 0;
  }
  if (owned->kind != copied->kind || owned->type != copied->type) std::abort();
  if (owned->kind != hollin::broker::Message::Kind::print_job) return 0;
  const auto& a = owned->job;
  const auto& b = copied->job;
  if (a.content != b.content || a.job_id_json != b.job_id_json || a.title != b.title ||
      a.content_type != b.content_type || a.problem != b.problem ||
      a.printer_name != b.printer_name) {
    std::abort();
  }
  hollin::Json reference = hollin::Json::parse(*bytes, nullptr, false);
  if (reference.is_discarded()) std::abort();  // parse_frame accepted it
  auto it = reference.find("content");
  if (it != reference.end() && it->is_string() && a.content != it->get_ref<const std::string&>()) {
    std::abort();
  }
  return 0;
}
