/*
 * Builds the tray indicator and its menu, and takes both down again. The embedded icon is written
 * to a fresh private directory because the indicator is given a file path, then the menu is built
 * and attached, and only then is the indicator made active. Menu clicks run the callbacks stored
 * in the Tray, which therefore has to outlive its menu.
 */
#include "app/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/config.h"

// Platform limit: the indicator protocol (StatusNotifierItem via
// libayatana-appindicator) delivers no left-click event to the program; the
// tray host opens the menu on a left click, and its "Open Window" reveals the
// window. The middle click ("secondary activate") is deliberately not bound.

namespace hollin::app {

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* status = nullptr;  // the first line: the link's state, not a command
  // Turns the indicator passive before dropping its reference, so the icon is hidden even if
  // something else still holds the object. The menu is destroyed first and then unreferenced,
  // which gives back the reference taken in create.
  ~Impl() {
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

namespace {

// The pointer leads into the Tray's own actions_, not to a copy. An empty callback is skipped,
// since calling it would throw through GTK.
void on_item(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<std::function<void()>*>(data);
  if (*action) (*action)();
}

GtkWidget* add_item(GtkWidget* menu, const char* label, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(on_item), action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

std::expected<std::filesystem::path, std::string> make_private_dir(const std::string& prefix) {
  std::filesystem::path base;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // The variable is used only when it is an absolute path to an existing directory; unset, empty
  // or relative values fall back to the cache directory.
  if (runtime != nullptr && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    base = runtime;
  } else {
    base = std::filesystem::path(g_get_user_cache_dir()) / "corvanta";
    std::error_code ec;
    // The error is not checked here: if the base is missing, mkdtemp fails and reports it.
    std::filesystem::create_directories(base, ec);
  }
  std::string tmpl = (base / (prefix + "XXXXXX")).string();
  // Replaces the six X characters in place, so tmpl holds the real directory name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {  // mkdtemp creates it 0700
    return std::unexpected("Failed to create " + tmpl + ": " +
                           std::generic_category().message(errno));
  }
  return std::filesystem::path(tmpl);
}

// Each early return destroys the partly built Tray, whose destructor removes whatever exists so
// far. That is why the paths are recorded before the icon is written, and the actions are stored
// before menu items take their addresses.
std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayActions actions) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->actions_ = std::move(actions);
  tray->impl_ = std::make_unique<Impl>();

  g_autoptr(GBytes) icon =
      g_resources_lookup_data(ICON_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (icon == nullptr)
    return std::unexpected(std::string("Failed to create the tray icon: no icon"));
  auto dir = make_private_dir("hollin-tray-");
  if (!dir) return std::unexpected("Failed to create the tray icon: " + dir.error());
  tray->icon_dir_ = *dir;
  tray->icon_path_ = *dir / "corvanta.png";
  gsize size = 0;
  const auto* data = static_cast<const gchar*>(g_bytes_get_data(icon, &size));
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents(tray->icon_path_.c_str(), data, static_cast<gssize>(size), &error)) {
    return std::unexpected("Failed to create the tray icon: " + std::string(error->message));
  }

  GtkWidget* menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes this one ours, to be released in ~Impl.
  tray->impl_->menu = GTK_WIDGET(g_object_ref_sink(menu));
  tray->impl_->status = gtk_menu_item_new_with_label("Signed out");
  gtk_widget_set_sensitive(tray->impl_->status, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), tray->impl_->status);
  add_item(menu, "Open Window", &tray->actions_.open_window);
  add_item(menu, "Exit Application", &tray->actions_.exit_application);
  gtk_widget_show_all(menu);

  AppIndicator* indicator = app_indicator_new(PACKAGE_NAME, tray->icon_path_.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return std::unexpected(std::string("Failed to create the tray icon"));
  tray->impl_->indicator = indicator;
  app_indicator_set_title(indicator, PRODUCT_NAME);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void Tray::set_status(const std::string& text) {
  // Every engine event asks; the tray host hears of a change only.
  if (text == gtk_menu_item_get_label(GTK_MENU_ITEM(impl_->status))) return;
  gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->status), text.c_str());
}

// Drops the indicator before the icon file it points to, and the file before its directory,
// because remove deletes only an empty directory. Errors go into ec, so nothing throws from the
// destructor.
Tray::~Tray() {
  impl_.reset();
  std::error_code ec;
  if (!icon_path_.empty()) std::filesystem::remove(icon_path_, ec);
  if (!icon_dir_.empty()) std::filesystem::remove(icon_dir_, ec);
}

}  // namespace hollin::app
