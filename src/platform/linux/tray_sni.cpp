// Tray icon as a StatusNotifierItem served over the session bus (GDBus) with its menu
// exported by libdbusmenu. Serving the item ourselves lets the host's `Activate` (a left
// click on most hosts) reach us, and the menu is rebuilt when the host is about to show it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <map>
#include <memory>

#include "core/log.h"
#include "core/panic.h"
#include "platform/tray.h"

namespace lv::platform {

namespace {

auto& tray_log() { return log::target("screen_capture_lib"); }

// Used both as the bus name to watch and as the interface name of the registration call.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The properties are read-only, so no setter is needed in the vtable. `on_property` has an answer
// for each one declared here; a property added to this text needs a branch there too, or reading
// it fails with an unknown property error.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // Parsed once, on first use, and kept for the life of the process, because registered objects go
  // on using the interface description.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// Labels are read with access keys: an underscore marks one, so a literal one is doubled.
std::string access_key_safe(const std::string& s) {
  // "a_b" becomes "a__b", which the host shows as "a_b"; other bytes pass through unchanged.
  std::string out;
  for (char c : s) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

bool valid_image(const TrayImage& img) {
  // Requires tightly packed RGBA: 22x22 needs exactly 22 * 22 * 4 = 1936 bytes. The cast makes the
  // multiplication run in size_t rather than int.
  return img.width > 0 && img.height > 0 &&
         img.rgba.size() == static_cast<std::size_t>(img.width) * img.height * 4;
}

// A menu item's icon travels as PNG bytes.
std::string png_of(const TrayImage& img) {
  if (!valid_image(img)) return {};
  // The pixbuf borrows the pixels of `img` without a release callback. That holds because it is
  // dropped again before this function returns.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(img.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, img.width,
                                           img.height, img.width * 4, nullptr, nullptr);
  if (!pb) return {};
  gchar* buf = nullptr;
  gsize len = 0;
  std::string out;
  // A failed encoding leaves `out` empty, which `fill` takes as "no icon".
  if (gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr)) out.assign(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// The item's icon: ARGB32 in network byte order.
GVariant* pixmaps_of(const TrayImage& img) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  // An invalid image gives an empty array of the same type rather than an error, so the property
  // keeps its declared signature.
  if (valid_image(img)) {
    std::vector<std::uint8_t> argb(img.rgba.size());
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      // Alpha moves from last to first: RGBA 10 20 30 FF becomes FF 10 20 30. Writing single bytes
      // gives the wanted order whatever the machine's endianness.
      argb[i] = img.rgba[i + 3];
      argb[i + 1] = img.rgba[i];
      argb[i + 2] = img.rgba[i + 1];
      argb[i + 3] = img.rgba[i + 2];
    }
    // The bytes are copied into the variant, so `argb` may go out of scope. The variant is
    // floating and the builder takes it over.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", img.width, img.height, bytes);
  }
  return g_variant_builder_end(&b);
}

std::string object_path_for(const std::string& id) {
  std::string out = "/org/lumivane/StatusNotifierItem/";
  // D-Bus path elements allow only ASCII letters, digits and underscores, so "main-tray" ends in
  // "main_tray". Ids that differ only in replaced characters, such as "a-b" and "a_b", get the
  // same path; registering the second object then fails and `create` returns that error.
  for (char c : id)
    out.push_back((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_');
  return out;
}

// Each icon is two objects on the session bus: the item, answered by `on_method` and
// `on_property`, and its menu under the item's path, served by libdbusmenu. `create` exports both
// and then watches for the watcher, registering the item whenever one appears. The bus callbacks
// and the menu items hold a raw pointer to the Icon, so it lives on the heap and must not be freed
// before `release` has taken it off the bus.
class SniTray : public Tray {
 public:
  ~SniTray() override {
    for (auto& [id, icon] : icons_) release(*icon);
  }

  Status create(const TrayOptions& o, MenuHandler on_menu) override {
    if (icons_.count(o.id)) return err("tray icon `" + o.id + "` already exists");
    if (!valid_image(o.icon)) return err("tray icon image is not valid RGBA");
    GError* gerr = nullptr;
    // Returns a reference to the shared connection. The Icon takes it over below, and `release`
    // gives it back.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerr);
    if (!bus) {
      std::string e = gerr ? gerr->message : "unknown error";
      if (gerr) g_error_free(gerr);
      return err("tray icon: no session bus: " + e);
    }
    auto icon = std::make_unique<Icon>();
    icon->options = o;
    // The menu lives on as dbusmenu items; a copy kept here would go stale with the first
    // `set_menu`.
    icon->options.menu.clear();
    icon->handler = std::move(on_menu);
    icon->bus = bus;
    icon->path = object_path_for(o.id);
    // The empty third slot is the property setter. The table is static because GDBus may call
    // through it after `create` has returned.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    icon->object_id = g_dbus_connection_register_object(bus, icon->path.c_str(), item_interface(), &vtable,
                                                        icon.get(), nullptr, &gerr);
    if (!icon->object_id) {
      std::string e = gerr ? gerr->message : "unknown error";
      if (gerr) g_error_free(gerr);
      // At this point only the bus reference is held; `release` skips the fields that are still
      // zero or null.
      release(*icon);
      return err("tray icon: " + e);
    }
    // Must be the same path that the "Menu" property reports, since that is where the host looks
    // for the menu.
    icon->server = dbusmenu_server_new((icon->path + "/Menu").c_str());
    icon->root = dbusmenu_menuitem_new();
    // Connected to the root, which `set_menu` keeps, so the connection survives menu changes. The
    // owner may therefore call `set_menu` from `on_menu_opening`.
    g_signal_connect(icon->root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(+[](DbusmenuMenuitem*, gpointer data) -> gboolean {
                       auto* i = static_cast<Icon*>(data);
                       run_guarded("tray menu opening", [&] {
                         if (i->options.on_menu_opening) i->options.on_menu_opening();
                       });
                       return FALSE;
                     }),
                     icon.get());
    fill(*icon, icon->root, o.menu);
    dbusmenu_server_set_root(icon->server, icon->root);
    // Register with the host whenever a watcher is (or comes) on the bus.
    icon->watch_id = g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection* c, const gchar*, const gchar*, gpointer data) {
          auto* i = static_cast<Icon*>(data);
          // Asynchronous, so a slow watcher does not block the main loop; it fails after 5000 ms.
          // This runs again each time a watcher appears, so the icon comes back after the host
          // restarts.
          g_dbus_connection_call(c, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                                 g_variant_new("(s)", i->path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                 nullptr, on_registered, nullptr);
        },
        +[](GDBusConnection*, const gchar*, gpointer) {
          // Also runs soon after `create` when no watcher is on the bus at that time. The item
          // stays exported and is registered if one comes later.
          run_guarded("tray connection", [] { tray_log().info("[tray] 알림 영역 호스트 없음 — 아이콘이 보이지 않을 수 있음"); });
        },
        icon.get(), nullptr);
    // Only the unique_ptr moves; the Icon keeps the address already given to the callbacks above.
    icons_[o.id] = std::move(icon);
    return Status::success();
  }

  bool exists(const std::string& id) override { return icons_.count(id) > 0; }

  Status set_menu(const std::string& id, const std::vector<MenuItem>& menu) override {
    auto it = icons_.find(id);
    if (it == icons_.end()) return err("no tray icon `" + id + "`");
    Icon& icon = *it->second;
    // The root stays (the host holds its id); its children are built anew.
    GList* old = dbusmenu_menuitem_take_children(icon.root);
    // Taking the children passed their references to this list, so each is dropped along with it.
    g_list_free_full(old, g_object_unref);
    fill(icon, icon.root, menu);
    return Status::success();
  }

 private:
  // `bus`, `server` and `root` are owned references that `release` gives up. A zero id or a null
  // pointer means that step of `create` has not happened.
  struct Icon {
    TrayOptions options;  // without the menu
    MenuHandler handler;
    GDBusConnection* bus = nullptr;
    std::string path;
    guint object_id = 0, watch_id = 0;
    DbusmenuServer* server = nullptr;
    DbusmenuMenuitem* root = nullptr;
  };

  // One per clickable item, owned by its signal connection. The id is copied because the MenuItem
  // it came from need not outlive `fill`.
  struct Activation {
    Icon* icon;
    std::string id;
  };

  // Works on a partly built Icon too. The watch and the object go first, which stops bus callbacks
  // for this Icon, and the bus reference goes last because unregistering needs it. The final
  // assignment clears the fields, so a second call does nothing.
  static void release(Icon& i) {
    if (i.watch_id) g_bus_unwatch_name(i.watch_id);
    if (i.object_id) g_dbus_connection_unregister_object(i.bus, i.object_id);
    if (i.server) g_object_unref(i.server);
    if (i.root) g_object_unref(i.root);
    if (i.bus) g_object_unref(i.bus);
    i = Icon{};
  }

  // Gets no Icon, so a reply arriving after the icon was released touches nothing of it. A failed
  // registration is only logged, and the item stays exported.
  static void on_registered(GObject* source, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (v) g_variant_unref(v);
    if (err) {
      const std::string e = err->message;
      g_error_free(err);
      run_guarded("tray registration", [&] { tray_log().warn("[tray] 알림 영역 등록 실패: {}", e); });
    }
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* i = static_cast<Icon*>(data);
    // Answers before running the callback, so the host does not wait while `on_activate` works.
    // The other declared methods get this empty reply as well and do nothing more. The call uses
    // up `invocation`, which must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0)
      run_guarded("tray activation", [&] {
        if (i->options.on_activate) i->options.on_activate();
      });
  }

  // Returns a new floating value that GDBus takes over. Returning null requires `error` to be set,
  // as the last branch does.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError** error, gpointer data) {
    auto* i = static_cast<Icon*>(data);
    const std::string p = name;
    const TrayOptions& o = i->options;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(("lumivane-" + o.id).c_str());
    if (p == "Title") return g_variant_new_string(o.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps_of(o.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps_of(TrayImage{});
    // The fields are icon name, icon pixmaps, title and text. Our tooltip goes into the title; `@`
    // marks a ready-made variant in place of values to pack.
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(TrayImage{}), o.tooltip.c_str(), "");
    }
    // Tells the host that the item is more than a menu, so that a click may be sent as `Activate`.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path((i->path + "/Menu").c_str());
    if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName")
      return g_variant_new_string("");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // Appends to `parent` without clearing it, so `set_menu` takes the old children out first.
  // Submenus are filled by calling itself with the new item as parent.
  static void fill(Icon& icon, DbusmenuMenuitem* parent, const std::vector<MenuItem>& items) {
    for (const auto& m : items) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
      switch (m.kind) {
        case MenuItem::Kind::Separator:
          dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
          break;
        case MenuItem::Kind::Submenu:
          dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, access_key_safe(m.label).c_str());
          // Without this property the host would not know to show the children as a submenu.
          dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                         DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
          fill(icon, mi, m.children);
          break;
        case MenuItem::Kind::Item: {
          dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, access_key_safe(m.label).c_str());
          dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, m.enabled);
          if (m.icon) {
            const std::string png = png_of(*m.icon);
            // Icon data that is invalid or cannot be encoded leaves the item with its label only.
            if (!png.empty())
              dbusmenu_menuitem_property_set_byte_array(mi, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                        reinterpret_cast<const guchar*>(png.data()), png.size());
          }
          g_signal_connect_data(
              mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                auto* a = static_cast<Activation*>(data);
                run_guarded("tray menu", [&] {
                  if (a->icon->handler) a->icon->handler(a->id);
                });
              }),
              new Activation{&icon, m.id}, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
              GConnectFlags(0));
          break;
        }
      }
      dbusmenu_menuitem_child_append(parent, mi);
      // The parent took its own reference when the item was appended; dropping ours leaves it the
      // owner, so taking the item out and releasing it frees it.
      g_object_unref(mi);
    }
  }

  std::map<std::string, std::unique_ptr<Icon>> icons_;
};

}  // namespace

// Does not touch the bus yet; a missing session bus shows up as an error from `create`.
std::shared_ptr<Tray> make_sni_tray() { return std::make_shared<SniTray>(); }

}  // namespace lv::platform
