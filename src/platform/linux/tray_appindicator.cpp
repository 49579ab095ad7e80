// Tray icon as a StatusNotifierItem (libayatana-appindicator) with a GtkMenu exported over
// DBusMenu. The host sees no clicks, hovers or double clicks: only the menu and the
// secondary activation (middle click), which we point at one menu item.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <map>

#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "platform/single_instance.h"
#include "platform/tray.h"

namespace lv::platform {

namespace {

auto& L() { return log::target("screen_capture_lib"); }

// Labels are shown with mnemonic parsing on (the DBusMenu exporter parses them anyway),
// so a literal underscore is written twice.
std::string mnemonic_safe(const std::string& s) {
  // Doubles underscores and leaves other bytes alone, so "save_as" becomes "save__as" and shows as
  // "save_as" instead of marking "a" as the access key. Working byte by byte is fine for UTF-8,
  // where '_' never occurs inside a longer sequence.
  std::string out;
  for (char c : s) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

GdkPixbuf* pixbuf_from(const TrayImage& img) {
  // Four bytes per pixel with no row padding: a 16x16 image must hold exactly 1024 bytes. The cast
  // widens the product before it is computed, so it is not done in int.
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() != static_cast<std::size_t>(img.width) * img.height * 4)
    return nullptr;
  // GdkPixbuf does not copy the pixels it is given, so it gets a heap copy of its own. The
  // callback deletes that copy when the last reference to the pixbuf goes, which leaves the caller
  // free to drop `img` right away.
  auto* copy = new std::vector<std::uint8_t>(img.rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height, img.width * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy);
}

// Keeps one Icon per id in `icons_`. `create` writes the image file, makes the indicator, stores
// the Icon and only then installs the menu; `set_menu` later swaps the menu of a stored Icon. Menu
// items call back through a raw pointer to their Icon, so an entry must stay at its address as
// long as its items live. Errors come back as text, and nullopt means success.
class AppIndicatorTray : public Tray {
 public:
  std::optional<std::string> create(const TrayOptions& o, MenuHandler on_menu) override {
    if (icons_.count(o.id)) return "tray icon `" + o.id + "` already exists";
    // The indicator takes its image from a file: write the built-in image privately.
    const auto dir = SingleInstance::default_dir();
    if (dir.empty() || !paths::ensure_private_dir(dir)) return "no private folder for the tray icon";
    // One file per id: "main" gives "main-icon.png", so two icons do not overwrite each other's
    // image.
    const auto file = dir / (o.id + "-icon.png");
    GdkPixbuf* pb = pixbuf_from(o.icon);
    if (!pb) return "tray icon image is not valid RGBA";
    GError* err = nullptr;
    gboolean saved = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
    // Dropped before the result is looked at, so the pixels are released on both paths.
    g_object_unref(pb);
    if (!saved) {
      std::string e = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return "tray icon: " + e;
    }
    Icon icon;
    icon.handler = std::move(on_menu);
    icon.secondary = o.secondary_activate_id;
    icon.indicator = app_indicator_new(("lumivane-" + o.id).c_str(), file.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!icon.indicator) return "app_indicator_new failed";
    app_indicator_set_icon_full(icon.indicator, file.c_str(), o.tooltip.c_str());
    app_indicator_set_title(icon.indicator, o.tooltip.c_str());
    app_indicator_set_status(icon.indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(icon.indicator, "connection-changed",
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer) {
                       run_guarded("tray connection", [&] {
                         if (!connected)
                           L().info("[tray] 알림 영역 호스트 없음 — 아이콘이 보이지 않을 수 있음");
                       });
                     }),
                     nullptr);
    // The Icon must sit in the map before its menu is built, because `build` stores its address in
    // the items. std::map never moves its elements, so adding further icons leaves those addresses
    // valid.
    auto& slot = icons_[o.id];
    slot = std::move(icon);
    if (auto e = install_menu(slot, o.menu)) return e;
    return std::nullopt;
  }

  bool exists(const std::string& id) override { return icons_.count(id) > 0; }

  std::optional<std::string> set_menu(const std::string& id,
                                      const std::vector<MenuItem>& menu) override {
    auto it = icons_.find(id);
    if (it == icons_.end()) return "no tray icon `" + id + "`";
    return install_menu(it->second, menu);
  }

 private:
  struct Icon {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    MenuHandler handler;
    std::string secondary;
  };

  // Data of one item's "activate" handler. It carries its own copy of the id, since the MenuItem
  // list may be gone by the time of the click.
  struct Activation {
    Icon* icon;
    std::string id;
  };

  // Builds one menu level and calls itself for submenus, handing the same `secondary` down so that
  // a match at any depth is found. If several items have the wanted id, the one visited last wins;
  // without a match `*secondary` is left untouched.
  GtkWidget* build(Icon& icon, const std::vector<MenuItem>& items, GtkWidget** secondary) {
    GtkWidget* menu = gtk_menu_new();
    for (auto& m : items) {
      GtkWidget* w = nullptr;
      switch (m.kind) {
        case MenuItem::Kind::Separator:
          w = gtk_separator_menu_item_new();
          break;
        case MenuItem::Kind::Submenu:
          w = gtk_menu_item_new_with_mnemonic(mnemonic_safe(m.label).c_str());
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(icon, m.children, secondary));
          break;
        case MenuItem::Kind::Item: {
          // An icon that fails the size check gives nullptr, and the item then appears as plain
          // text instead of being dropped.
          GdkPixbuf* pb = m.icon ? pixbuf_from(*m.icon) : nullptr;
          if (pb) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            w = gtk_image_menu_item_new_with_mnemonic(mnemonic_safe(m.label).c_str());
            gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(w), gtk_image_new_from_pixbuf(pb));
            gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(w), TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(pb);
          } else {
            w = gtk_menu_item_new_with_mnemonic(mnemonic_safe(m.label).c_str());
          }
          gtk_widget_set_sensitive(w, m.enabled);
          auto* act = new Activation{&icon, m.id};
          g_signal_connect_data(
              w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* a = static_cast<Activation*>(data);
                run_guarded("tray menu", [&] {
                  if (a->icon->handler) a->icon->handler(a->id);
                });
              }),
              act, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
              GConnectFlags(0));
          if (!icon.secondary.empty() && m.id == icon.secondary) *secondary = w;
          break;
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    return menu;
  }

  // Shared by `create` and `set_menu`. The new menu is complete and shown before the indicator
  // gets it, as GTK widgets start hidden.
  std::optional<std::string> install_menu(Icon& icon, const std::vector<MenuItem>& items) {
    GtkWidget* secondary = nullptr;
    GtkWidget* menu = build(icon, items, &secondary);
    gtk_widget_show_all(menu);
    app_indicator_set_menu(icon.indicator, GTK_MENU(menu));
    if (secondary) app_indicator_set_secondary_activate_target(icon.indicator, secondary);
    if (icon.menu) gtk_widget_destroy(icon.menu);
    icon.menu = menu;
    return std::nullopt;
  }

  std::map<std::string, Icon> icons_;
};

}  // namespace

std::shared_ptr<Tray> make_appindicator_tray() { return std::make_shared<AppIndicatorTray>(); }

}  // namespace lv::platform
