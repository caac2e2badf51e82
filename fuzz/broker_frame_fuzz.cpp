// Reading broker frames of arbitrary bytes: with or without an owner of the
// bytes the outcome is the same, and a job's content is what the JSON
// library itself reads for the top-level "content" (the last one written).
// The nesting bound holds: a frame the JSON library reads is refused exactly
// when it nests deeper than MAX_FRAME_DEPTH, and a job's title never exceeds
// MAX_TITLE_BYTES.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/broker_frames.h"
#include "core/support/json.h"

namespace {

// The nesting depth of a value (a scalar is 0), walked without recursion.
int depth_of(const hollin::Json& root) {
  struct Level {
    const hollin::Json* node;
    int depth;
  };
  int deepest = 0;
  std::vector<Level> open{{&root, 0}};
  while (!open.empty()) {
    Level level = open.back();
    open.pop_back();
    if (!level.node->is_structured()) continue;
    deepest = level.depth + 1 > deepest ? level.depth + 1 : deepest;
    for (const hollin::Json& child : *level.node) open.push_back({&child, level.depth + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto owned = hollin::broker::parse_frame(*bytes, bytes);
  auto copied = hollin::broker::parse_frame(*bytes);
  if (owned.has_value() != copied.has_value()) std::abort();
  const bool too_deep = !owned && owned.error().starts_with("nested deeper than");
  if (!owned || owned->kind == hollin::broker::Message::Kind::print_job) {
    hollin::Json reference = hollin::Json::parse(*bytes, nullptr, false);
    if (!reference.is_discarded() &&
        (depth_of(reference) > hollin::broker::MAX_FRAME_DEPTH) != too_deep) {
      std::abort();
    }
  }
  if (!owned) {
    if (owned.error().empty() || owned.error() != copied.error()) std::abort();
    return 0;
  }
  if (owned->kind != copied->kind || owned->type != copied->type) std::abort();
  if (owned->kind != hollin::broker::Message::Kind::print_job) return 0;
  const auto& a = owned->job;
  const auto& b = copied->job;
  if (a.title.size() > hollin::broker::MAX_TITLE_BYTES) std::abort();
  if ((a.problem == "missing job_id") != a.key.empty() || a.key != b.key) std::abort();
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
