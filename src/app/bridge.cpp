#include "app/bridge.h"

#include <gio/gio.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/page_scheme.h"
#include "app/shell_ops.h"
#include "core/account/endpoints.h"
#include "core/support/main_loop.h"

namespace hollin::app {
namespace {

// The page's requests to the native side, on the page's own origin: a
// command and its answer, and the wait for the next native events.
constexpr std::string_view BRIDGE_COMMAND_PATH = "/bridge/command";
constexpr std::string_view BRIDGE_EVENTS_PATH = "/bridge/events";

// Events the page has not read yet; beyond this the oldest go.
constexpr std::size_t MAX_QUEUED_EVENTS = 256;

// The page's promise settles from a JSON envelope, so the rejection value is
// exactly the error text (a plain string), never a wrapped Error.
std::string envelope(const CommandResult& result) {
  Json out = Json::object();
  if (result) {
    out["ok"] = true;
    out["value"] = *result;
  } else {
    out["ok"] = false;
    out["error"] = result.error();
  }
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Finishes a bridge request with a JSON text. A request whose page has gone
// is finished too: WebKit drops the answer.
void respond(WebKitURISchemeRequest* request, const std::string& text) {
  g_autoptr(GBytes) body = g_bytes_new(text.data(), text.size());
  finish_with_status(request, body, 200, "OK", "application/json");
}

// Answers a pending command; a second answer for the same id finds nothing.
void answer(Shell& shell, std::uint64_t id, const CommandResult& result) {
  auto it = shell.pending.find(id);
  if (it == shell.pending.end()) return;
  g_autoptr(WebKitURISchemeRequest) request = it->second;
  shell.pending.erase(it);
  respond(request, envelope(result));
}

// Sent when a reply callback is dropped without being called, so no promise
// is left unsettled.
constexpr const char* NO_ANSWER = "The command ended without an answer";

// The dispatcher's reply callback: posts the answer to the UI thread. If it
// is destroyed without having been called, it answers NO_ANSWER instead.
class ReplyToPage {
 public:
  ReplyToPage(Shell* shell, std::uint64_t id) : shell_(shell), id_(id) {}
  ReplyToPage(const ReplyToPage&) = delete;
  ReplyToPage& operator=(const ReplyToPage&) = delete;
  ~ReplyToPage() {
    if (!called_) post(std::unexpected(std::string(NO_ANSWER)));
  }
  void operator()(CommandResult result) {
    if (called_) return;
    called_ = true;
    post(std::move(result));
  }

 private:
  void post(CommandResult result) {
    Shell* shell = shell_;
    std::uint64_t id = id_;
    post_to_loop(nullptr, [shell, id, result = std::move(result)] { answer(*shell, id, result); });
  }
  Shell* shell_;
  std::uint64_t id_;
  bool called_ = false;
};

CommandResult bad_message(std::string why) {
  return std::unexpected("Invalid bridge message: " + std::move(why));
}

// The request's body as text; empty when it has none.
std::string body_text(WebKitURISchemeRequest* request) {
  std::string text;
  g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return text;
  char chunk[16384];
  gssize n = 0;
  while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// Reads {"command": string, "args": object|null} and runs the command. The
// answer for `id` comes through `reply` (possibly later, from a worker).
void handle(Shell& shell, std::uint64_t id, const std::string& text) {
  auto reply = std::make_shared<ReplyToPage>(&shell, id);
  auto fail = [&](CommandResult result) { (*reply)(std::move(result)); };

  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail(bad_message("not a JSON object"));
  auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) {
    return fail(bad_message("the command name is not a string"));
  }
  const std::string name = command->get<std::string>();
  // Absent or null arguments read as an empty object; anything else goes to
  // the decoder as it came, which answers a missing or mistyped key.
  Json args = Json::object();
  if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) args = *it;

  if (auto result = run_shell_op(shell, name, args)) return fail(std::move(*result));
  // The command table's own commands; the dispatcher answers through the
  // callback, on this thread or on a worker.
  bool claimed = dispatch(*shell.commands, name, args,
                          [reply](CommandResult result) { (*reply)(std::move(result)); });
  if (!claimed) fail(std::unexpected(not_found_error(name)));
}

void on_command(Shell& shell, WebKitURISchemeRequest* request) {
  const std::uint64_t id = shell.next_reply_id++;
  shell.pending.emplace(id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  // One catch-all: nothing unwinds into WebKit, and the page always gets an answer.
  try {
    handle(shell, id, body_text(request));
  } catch (const std::exception& e) {
    answer(shell, id, std::unexpected("Internal error: " + std::string(e.what())));
  } catch (...) {
    answer(shell, id, std::unexpected(std::string("Internal error")));
  }
}

// Hands the page what is queued, when it is waiting for it.
void deliver_events(Shell& shell) {
  if (shell.events_poll == nullptr || shell.page_events.empty()) return;
  std::string batch = "[";
  for (const std::string& event : shell.page_events) {
    if (batch.size() > 1) batch += ',';
    batch += event;
  }
  batch += ']';
  shell.page_events.clear();
  g_autoptr(WebKitURISchemeRequest) poll = std::exchange(shell.events_poll, nullptr);
  respond(poll, batch);
}

void end_events_poll(Shell& shell) {
  g_autoptr(WebKitURISchemeRequest) poll = std::exchange(shell.events_poll, nullptr);
  if (poll != nullptr) respond(poll, "[]");
}

// The page waits for its next events; one wait at a time, the newest.
void on_events_poll(Shell& shell, WebKitURISchemeRequest* request) {
  end_events_poll(shell);
  shell.events_poll = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  deliver_events(shell);
}

// The page's start-up configuration, handed to the bridge script.
std::string bridge_config(Shell& shell) {
  Json config = Json::object();
  if (auto base = endpoints::override_base()) config["serviceUrl"] = *base;
  // Until it has read the settings the page lays out the signed-in screens:
  // on a signed-out start that cost about 150 ms before the load event, and
  // showed them for a moment. The page drops the hint once it knows.
  if (shell.state) {
    auto signed_in = shell.state->with_lock([](AppState& s) { return s.settings.signed_in(); });
    if (signed_in) config["signedIn"] = *signed_in;
  }
  return config.dump(-1, ' ', true);
}

// The bridge script called with the configuration as it is now; empty when
// the script is missing.
std::string bridge_source(Shell& shell) {
  g_autoptr(GBytes) script =
      g_resources_lookup_data(BRIDGE_SCRIPT_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (script == nullptr) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(script, &size));
  // bridge.js is one function expression; it is called with the configuration.
  std::string source(data, size);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "(" + std::string, which inserts at the front of the temporary.
  source += '(';
  source += bridge_config(shell);
  source += ");";
  return source;
}

bool add_bridge_script(Shell& shell, WebKitUserContentManager* manager) {
  const std::string source = bridge_source(shell);
  if (source.empty()) return false;
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  return true;
}

// True when the request came from the embedded page: the view shows nothing
// else (it refuses every other navigation, frames included), and any other
// view has no business here.
bool from_page(Shell& shell, WebKitURISchemeRequest* request) {
  return shell.view != nullptr && webkit_uri_scheme_request_get_web_view(request) == shell.view &&
         is_page_uri(webkit_web_view_get_uri(shell.view));
}

}  // namespace

bool install_bridge(Shell& shell, WebKitUserContentManager* manager) {
  return add_bridge_script(shell, manager);
}

void serve_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!from_page(shell, request) || method == nullptr || std::string_view(method) != "POST") {
    return respond(request, envelope(std::unexpected(std::string(
                                "Not allowed: the bridge serves only the embedded page"))));
  }
  if (path != nullptr && path == BRIDGE_EVENTS_PATH) return on_events_poll(shell, request);
  if (path != nullptr && path == BRIDGE_COMMAND_PATH) return on_command(shell, request);
  respond(request, envelope(bad_message("no such request")));
}

void refresh_bridge_script(Shell& shell) {
  if (shell.view == nullptr) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(shell.view);
  webkit_user_content_manager_remove_all_scripts(manager);
  add_bridge_script(shell, manager);
}

void settle_pending(Shell& shell, std::string_view error) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, pending] : shell.pending) ids.push_back(id);
  for (std::uint64_t id : ids) answer(shell, id, std::unexpected(std::string(error)));
  shell.page_events.clear();
  end_events_poll(shell);
}

void emit_to_page(Shell& shell, std::string_view event, Json payload) {
  Shell* target = &shell;
  std::string entry = Json::array({std::string(event), std::move(payload)})
                          .dump(-1, ' ', false, Json::error_handler_t::replace);
  post_to_loop(nullptr, [target, entry = std::move(entry)]() mutable {
    if (target->view == nullptr || !is_page_uri(webkit_web_view_get_uri(target->view))) return;
    // A page that stopped asking (its web process hangs) is sent the newest.
    if (target->page_events.size() == MAX_QUEUED_EVENTS) {
      target->page_events.erase(target->page_events.begin());
    }
    target->page_events.push_back(std::move(entry));
    deliver_events(*target);
  });
}

}  // namespace hollin::app
