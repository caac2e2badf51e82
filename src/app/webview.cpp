#include "app/webview.h"

#include <gio/gio.h>

#include <cstdio>
#include <filesystem>

#include "app/bridge.h"
#include "app/config.h"
#include "app/engine_host.h"
#include "app/page_scheme.h"
#include "app/page_supervisor.h"
#include "core/account/url_opener.h"
#include "hollin/version.h"

namespace hollin::app {
namespace {

// The page's origin is allowed to notify from the first load on: WebKit
// forgets a grant at exit, and the page only notifies when it already holds
// the permission.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
  g_autoptr(WebKitSecurityOrigin) origin = webkit_security_origin_new_for_uri(PAGE_START);
  GList allowed{origin, nullptr, nullptr};
  webkit_web_context_initialize_notification_permissions(context, &allowed, nullptr);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, PACKAGE_NAME);
  webkit_application_info_set_version(info, HOLLIN_VERSION_MAJOR, HOLLIN_VERSION_MINOR,
                                      HOLLIN_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// The main frame only ever shows the embedded page. Anything else (a dropped
// file or link, a redirect, a script assignment to location) is ignored, so
// the page and its bridge are never replaced by foreign content; a clicked
// link that the address policy allows goes to the default browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default policy
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // open_url applies the core's address policy: a clicked file: or
  // javascript: link is dropped like any other navigation.
  if (clicked && uri != nullptr) (void)open_url(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Notifications are granted to the embedded page; every other kind of request
// (camera, location, clipboard, ...) is denied.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) &&
      is_page_uri(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Shown as the application's own notification with the embedded icon (the
// page names an icon that is not a page file).
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  send_notification(*static_cast<Shell*>(data), {.id = "",
                                                 .title = title != nullptr ? title : "",
                                                 .body = body != nullptr ? body : "",
                                                 .priority = NoticePriority::normal});
  return TRUE;
}

// Measurement hook (HOLLIN_REPORT_LOAD=1, off by default): one stdout line
// when the page has loaded, for bench/app-figures.sh.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("load-finished %lld\n", static_cast<long long>(g_get_real_time()));
  std::fflush(stdout);
}

}  // namespace

std::expected<void, std::string> create_web_context(Shell& shell) {
  // Local storage (the page's first-run flag) persists under the user data
  // directory, beside the state file.
  const auto data_dir = std::filesystem::path(g_get_user_data_dir()) / "corvanta" / "webview";
  const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / "corvanta" / "webview";
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  if (context == nullptr) return std::unexpected(std::string("Failed to create the web context"));
  shell.web_context = context;
  // The cache model stays the default: the document-viewer model turns
  // WebKit's memory cache off, and the page's files (the preloaded icon font,
  // the logo used twice) were then fetched twice.
  register_page_scheme(context, serve_bridge_request, &shell);
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notification_permissions), nullptr);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  return {};
}

std::expected<void, std::string> create_web_view(Shell& shell) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  if (!install_bridge(shell, content)) {
    return std::unexpected(std::string("Failed to build the page bridge: bridge script missing"));
  }
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  // Software rendering: about a third less memory for this page, and no GPU
  // driver trouble (blank windows) on some desktops.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                            "settings", settings, "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, nullptr));
  shell.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), &shell);
  supervise_page(shell);
  if (const char* report = g_getenv("HOLLIN_REPORT_LOAD");
      report != nullptr && g_str_equal(report, "1")) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  return {};
}

}  // namespace hollin::app
