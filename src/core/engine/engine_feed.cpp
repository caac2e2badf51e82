/*
 * Keeps the activity feed and the printed-today count in memory, hands each change to the
 * subscribed listeners as a typed event, and turns such events into the named JSON a page
 * receives. A change is stored first and emitted afterwards, so a listener that reads the feed
 * back finds the new state. Listeners run inside the call that made the change, and no lock guards
 * the shared state, so calls from different threads must not overlap. `emit` passes on the typed
 * event only; `to_json` works from an event alone and needs no feed.
 */
#include "core/engine/engine_feed.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "core/engine/job_follow.h"
#include "core/engine/printer_watch.h"

namespace hollin {
namespace {

std::string time_of_day() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return activity_time(local);
}

// The id is JSON text, so parsing it keeps its type: `12` becomes a number, `"12"` a string. With
// exceptions turned off, malformed text gives a discarded value instead of a throw.
Json job_id(const std::string& job_id_json) { return Json::parse(job_id_json, nullptr, false); }

Json item_json(const ActivityItem& item) {
  return {{"id", item.id}, {"kind", item.kind}, {"text", item.text}, {"time", item.time}};
}

}  // namespace

std::string_view to_string(LinkStatus status) {
  switch (status) {
    case LinkStatus::connecting:
      return "connecting";
    case LinkStatus::connected:
      return "connected";
    case LinkStatus::error:
      return "error";
    case LinkStatus::disconnected:
      break;
  }
  return "disconnected";
}

// The remainder by 12 is 0 at midnight and at noon, which a 12-hour clock writes as 12. Hour 15
// gives 3, and AM or PM comes from the full hour.
std::string activity_time(const std::tm& local) {
  int hours = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d %s", hours, local.tm_min, local.tm_sec,
                local.tm_hour < 12 ? "AM" : "PM");
  return text;
}

EngineEventJson to_json(const EngineEvent& event) {
  return std::visit(
      [](const auto& e) -> EngineEventJson {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StatusChanged>) {
          Json payload = {{"status", std::string(to_string(e.status))}};
          // An empty reason and a zero retry time leave their keys out, so a page can test for
          // presence.
          if (!e.reason.empty()) payload["reason"] = e.reason;
          if (e.retry_at_ms != 0) payload["retry_at_ms"] = e.retry_at_ms;
          return {"engine_status", std::move(payload)};
        } else if constexpr (std::is_same_v<E, ActivityAdded>) {
          return {"engine_activity", item_json(e.item)};
        } else if constexpr (std::is_same_v<E, ActivityChanged>) {
          return {"engine_activity_changed", item_json(e.item)};
        } else if constexpr (std::is_same_v<E, PrintedCountChanged>) {
          return {"engine_printed_today", {{"printed_today", e.printed_today}}};
        } else if constexpr (std::is_same_v<E, LogsChanged>) {
          // A default Json would be null; the page is promised an empty object.
          return {"engine_logs", Json::object()};
        } else if constexpr (std::is_same_v<E, Rejected>) {
          return {"engine_rejected", {{"message", e.message}}};
        } else if constexpr (std::is_same_v<E, JobReceived>) {
          return {"engine_job_received", {{"job_id", job_id(e.job_id_json)}, {"title", e.title}}};
        } else if constexpr (std::is_same_v<E, JobFinished>) {
          return {"engine_job_finished",
                  {{"job_id", job_id(e.job_id_json)},
                   {"title", e.title},
                   {"status", e.success ? "success" : "error"},
                   {"message", e.message},
                   {"printed_today", e.printed_today}}};
        } else if constexpr (std::is_same_v<E, PrintersRegistered>) {
          return {"engine_printers_registered", {{"count", e.count}}};
        } else if constexpr (std::is_same_v<E, PrintersChanged>) {
          return {"engine_printers", printers_changed_json(e)};
        } else {
          // A type newly added to EngineEvent stops the build here instead of going out as printer
          // alerts.
          static_assert(std::is_same_v<E, PrinterAlertsChanged>);
          return {"engine_printer_alerts", alerts_json(e.alerts)};
        }
      },
      event);
}

std::uint64_t EngineFeed::subscribe(EngineListener listener) {
  std::uint64_t id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void EngineFeed::unsubscribe(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void EngineFeed::emit(const EngineEvent& event) {
  auto copy = listeners_;  // a listener may unsubscribe
  // Working on the copy, a listener removed during this round may still be called in it, and one
  // added waits for the next event.
  for (auto& [id, listener] : copy) {
    // Calling an empty std::function would throw.
    if (listener) listener(event);
  }
}

std::uint64_t EngineFeed::add_activity(std::string kind, std::string text) {
  const std::uint64_t id = next_item_++;
  push(ActivityItem{std::move(kind), std::move(text), time_of_day(), id});
  return id;
}

// The item is copied into the feed because the event still needs it. Trimming comes before the
// event: with 20 lines held, a new one drops the oldest, and listeners then see 20 again.
void EngineFeed::push(ActivityItem item) {
  activity_.push_front(item);
  while (activity_.size() > MAX_ACTIVITY_ITEMS) activity_.pop_back();
  emit(ActivityAdded{std::move(item)});
}

void EngineFeed::change_activity(std::uint64_t id, std::string kind, std::string text) {
  auto found = std::ranges::find(activity_, id, &ActivityItem::id);
  if (found == activity_.end()) {
    // Pushed out of the feed since: the news comes back on top, as new.
    push(ActivityItem{std::move(kind), std::move(text), time_of_day(), id});
    return;
  }
  found->kind = std::move(kind);
  found->text = std::move(text);
  // The event holds its own copy, so a listener that adds lines, and may thereby push this one
  // out, cannot invalidate it.
  emit(ActivityChanged{*found});
}

// The count rises before the event is built, so the first job announces 1.
std::uint64_t EngineFeed::count_printed() {
  emit(PrintedCountChanged{++printed_today_});
  return printed_today_;
}

}  // namespace hollin
