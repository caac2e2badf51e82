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

constexpr const char* HANDLER_NAME = "hollin";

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

// Answers a pending message; a second answer for the same id finds nothing.
void answer(Shell& shell, std::uint64_t id, const CommandResult& result) {
  auto it = shell.pending.find(id);
  if (it == shell.pending.end()) return;
  auto pending = it->second;
  shell.pending.erase(it);
  std::string text = envelope(result);
  g_autoptr(JSCValue) value = jsc_value_new_string(pending.js, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.js);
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

// Reads {"command": string, "args": object|null} and runs the command. The
// answer for `id` comes through `reply` (possibly later, from a worker).
void handle(Shell& shell, std::uint64_t id, JSCValue* message) {
  auto reply = std::make_shared<ReplyToPage>(&shell, id);
  auto fail = [&](CommandResult result) { (*reply)(std::move(result)); };

  // Only the embedded page may use the bridge; anything else that got into
  // the view is refused.
  if (!is_page_uri(webkit_web_view_get_uri(shell.view))) {
    return fail(
        std::unexpected(std::string("Not allowed: the bridge serves only the embedded page")));
  }
  if (!jsc_value_is_string(message)) return fail(bad_message("not a string"));
  g_autofree char* text = jsc_value_to_string(message);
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

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const std::uint64_t id = shell.next_reply_id++;
  shell.pending.emplace(
      id, Shell::PendingReply{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  // One catch-all: nothing unwinds into WebKit, and the page always gets an answer.
  try {
    handle(shell, id, message);
  } catch (const std::exception& e) {
    answer(shell, id, std::unexpected("Internal error: " + std::string(e.what())));
  } catch (...) {
    answer(shell, id, std::unexpected(std::string("Internal error")));
  }
  return TRUE;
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

}  // namespace

bool install_bridge(Shell& shell, WebKitUserContentManager* manager) {
  if (!add_bridge_script(shell, manager)) return false;
  g_signal_connect(manager, "script-message-with-reply-received::hollin", G_CALLBACK(on_message),
                   &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME,
                                                                         nullptr);
  return true;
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
}

void emit_to_page(Shell& shell, std::string_view event, Json payload) {
  Shell* target = &shell;
  // Both parts are JSON literals (ASCII only), hence valid script text.
  std::string call = "window.hollin && window.hollin._emit(" +
                     Json(std::string(event)).dump(-1, ' ', true) + ", " +
                     payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
  post_to_loop(nullptr, [target, call = std::move(call)] {
    if (target->view == nullptr || !is_page_uri(webkit_web_view_get_uri(target->view))) return;
    webkit_web_view_evaluate_javascript(target->view, call.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace hollin::app
