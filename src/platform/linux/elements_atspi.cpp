// Element rectangles under a point, asked of other programs over the AT-SPI2 accessibility
// bus. The questions go over a private GDBus connection of our own rather than through
// libatspi: the toolkit's accessibility bridge in this process drives libatspi's shared
// connection and caches from the main loop, and libatspi is not safe to use from a second
// thread beside it. A GDBus connection may be called from any thread without a main loop.
// Every call is bounded by a time-out, and the searches stop when their budget is spent.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/log.h"
#include "platform/a11y_tree.h"
#include "platform/snapshot_services.h"

namespace lv::platform {
namespace {

auto& L() {
  static auto& l = lv::log::target("screen_capture_lib::scroll_capture::uia");
  return l;
}

using Clock = std::chrono::steady_clock;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr guint32 kScreenCoords = ATSPI_COORD_TYPE_SCREEN;

struct Variant {
  GVariant* v = nullptr;
  Variant() = default;
  explicit Variant(GVariant* x) : v(x) {}
  Variant(Variant&& o) noexcept : v(o.v) { o.v = nullptr; }
  Variant& operator=(Variant&& o) noexcept {
    std::swap(v, o.v);
    return *this;
  }
  ~Variant() {
    if (v) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
};

// The session bus, only where one is already running: no bus is started for us.
GDBusConnection* session_bus() {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (!rt || !std::filesystem::exists(std::filesystem::path(rt) / "bus", ec)) return nullptr;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (err) g_error_free(err);
  return bus;
}

// The accessibility bus's address: the one the environment names, else the one the
// session's accessibility bus service hands out. Empty when there is none.
std::string accessibility_bus_address(GDBusConnection* session) {
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return a;
  if (!session) return {};
  GError* err = nullptr;
  Variant v(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                        &err));
  if (err) g_error_free(err);
  if (!v) return {};
  const gchar* address = nullptr;
  g_variant_get(v.v, "(&s)", &address);
  return address ? address : "";
}

// Switches the desktop's accessibility on the standard way (the accessibility bus's
// org.a11y.Status IsEnabled, as assistive tools set it): programs that read it when they
// start, such as chromium, then join the accessibility bus. Already on: nothing changes.
void switch_accessibility_on(GDBusConnection* session) {
  if (!session) return;
  GError* err = nullptr;
  Variant v(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", kProperties, "Get",
                                        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err));
  bool on = false;
  if (v) {
    GVariant* inner = nullptr;
    g_variant_get(v.v, "(v)", &inner);
    on = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    if (inner) g_variant_unref(inner);
  }
  if (err) g_clear_error(&err);
  if (on) return;
  Variant r(g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", kProperties, "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err));
  if (err) {
    L().warn("[scroll-uia] accessibility could not be switched on: {}", err->message);
    g_error_free(err);
  } else {
    L().info("[scroll-uia] accessibility switched on (org.a11y.Status IsEnabled)");
  }
}

// One object of another program on the accessibility bus: its owner's bus name and its path.
struct Ref {
  std::string bus, path;
  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
};

// The accessibility bus and the questions asked over it; each question waits at most
// `timeout_ms`.
class Bus {
 public:
  explicit Bus(GDBusConnection* c) : c_(c) {}
  ~Bus() { g_object_unref(c_); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  int timeout_ms = 100;

  Variant call(const Ref& o, const char* iface, const char* method, GVariant* args, const char* reply) const {
    GError* err = nullptr;
    // Programs are never started for a question; the registry is, as the bus starts it on
    // demand (on a bus no program has joined yet).
    const auto flags = o.bus == kRegistry ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
    Variant v(g_dbus_connection_call_sync(c_, o.bus.c_str(), o.path.c_str(), iface, method, args,
                                          G_VARIANT_TYPE(reply), flags, timeout_ms, nullptr, &err));
    if (err) g_error_free(err);
    return v;
  }
  Variant property(const Ref& o, const char* iface, const char* name) const {
    Variant v = call(o, kProperties, "Get", g_variant_new("(ss)", iface, name), "(v)");
    if (!v) return {};
    GVariant* inner = nullptr;
    g_variant_get(v.v, "(v)", &inner);
    return Variant(inner);
  }
  // An object in a reply of type "((so))".
  static Ref ref_in(const Variant& v) {
    if (!v) return {};
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(v.v, "((&s&o))", &bus, &path);
    return Ref{bus ? bus : "", path ? path : ""};
  }

  int child_count(const Ref& o) const {
    Variant v = property(o, kAccessible, "ChildCount");
    return v && g_variant_is_of_type(v.v, G_VARIANT_TYPE_INT32) ? std::max(0, g_variant_get_int32(v.v)) : 0;
  }
  Ref child(const Ref& o, int i) const {
    return ref_in(call(o, kAccessible, "GetChildAtIndex", g_variant_new("(i)", i), "((so))"));
  }
  Ref parent(const Ref& o) const {
    Variant v = property(o, kAccessible, "Parent");
    if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE("(so)"))) return {};
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(v.v, "(&s&o)", &bus, &path);
    return Ref{bus ? bus : "", path ? path : ""};
  }
  AtspiRole role(const Ref& o) const {
    Variant v = call(o, kAccessible, "GetRole", nullptr, "(u)");
    if (!v) return ATSPI_ROLE_INVALID;
    guint32 r = 0;
    g_variant_get(v.v, "(u)", &r);
    return AtspiRole(r);
  }
  bool has_state(const Ref& o, AtspiStateType st) const {
    Variant v = call(o, kAccessible, "GetState", nullptr, "(au)");
    if (!v) return false;
    GVariant* words = g_variant_get_child_value(v.v, 0);
    gsize n = 0;
    const auto* w = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
    const auto bit = std::size_t(st);
    bool on = bit / 32 < n && (w[bit / 32] >> (bit % 32) & 1u) != 0;
    g_variant_unref(words);
    return on;
  }
  std::optional<PixelRect> extents(const Ref& o, guint32 coords = kScreenCoords) const {
    Variant v = call(o, kComponent, "GetExtents", g_variant_new("(u)", coords), "((iiii))");
    if (!v) return std::nullopt;
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(v.v, "((iiii))", &x, &y, &w, &h);
    // A negative size means the element has no extents (GTK answers -1, -1, -1, -1 for a
    // notebook's page tab); the int64 sum keeps far-off corners from wrapping.
    if (w < 0 || h < 0) return std::nullopt;
    auto clamp = [](std::int64_t c) { return std::int32_t(std::clamp<std::int64_t>(c, INT32_MIN, INT32_MAX)); };
    return PixelRect{x, y, clamp(std::int64_t(x) + w), clamp(std::int64_t(y) + h)};
  }
  Ref at_point(const Ref& o, std::int32_t x, std::int32_t y, guint32 coords = kScreenCoords) const {
    return ref_in(call(o, kComponent, "GetAccessibleAtPoint", g_variant_new("(iiu)", x, y, coords), "((so))"));
  }
  std::string text_property(const Ref& o, const char* iface, const char* name) const {
    Variant v = property(o, iface, name);
    if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE_STRING)) return {};
    return g_variant_get_string(v.v, nullptr);
  }
  std::optional<double> value_bound(const Ref& o, const char* name) const {
    Variant v = property(o, kValue, name);
    if (!v || !g_variant_is_of_type(v.v, G_VARIANT_TYPE_DOUBLE)) return std::nullopt;
    return g_variant_get_double(v.v);
  }
  std::optional<std::uint32_t> process_id(const Ref& app) const {
    Variant v = call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus.c_str()), "(u)");
    if (!v) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(v.v, "(u)", &pid);
    return pid;
  }
  // Asks the application for its attributes, as a screen reader does when it meets one:
  // chromium then builds its accessible tree (its windows have no children before).
  void announce_client(const Ref& app) const { (void)call(app, kAccessible, "GetAttributes", nullptr, "(a{ss})"); }

 private:
  GDBusConnection* c_;
};

// Where a program's extents lie on the screen: GTK 4 answers every question in coordinates
// of its window whatever coordinates are asked for (it cannot know the screen's), so its
// answers are taken in window coordinates and moved by the window's place.
struct Placement {
  bool window_relative = false;
  std::int32_t dx = 0, dy = 0;
};

// One accessible of another program, as the searches see it.
class AtspiNode : public A11yNode {
 public:
  AtspiNode(const Bus& bus, Ref o, Placement at = {}) : bus_(bus), o_(std::move(o)), at_(at) {}
  // Each question is asked once of one node: the searches ask for extents and the role more
  // than once, and every answer is a round trip to the program.
  std::optional<PixelRect> extents() override {
    if (!extents_) extents_ = read_extents();
    return *extents_;
  }
  int child_count() override { return bus_.child_count(o_); }
  bool holds_elsewhere() override {
    return role() == ATSPI_ROLE_PAGE_TAB && bus_.has_state(o_, ATSPI_STATE_SHOWING);
  }
  std::unique_ptr<A11yNode> child(int i) override { return node(bus_.child(o_, i)); }
  bool menu_role() override {
    switch (role()) {
      case ATSPI_ROLE_MENU_BAR:
      case ATSPI_ROLE_MENU:
      case ATSPI_ROLE_POPUP_MENU:
      case ATSPI_ROLE_MENU_ITEM:
      case ATSPI_ROLE_CHECK_MENU_ITEM:
      case ATSPI_ROLE_RADIO_MENU_ITEM:
      case ATSPI_ROLE_TEAROFF_MENU_ITEM: return true;
      default: return false;
    }
  }
  bool scrollable_role() override {
    switch (role()) {
      case ATSPI_ROLE_SCROLL_PANE:
      case ATSPI_ROLE_VIEWPORT:
      case ATSPI_ROLE_DOCUMENT_FRAME:
      case ATSPI_ROLE_DOCUMENT_WEB:
      case ATSPI_ROLE_DOCUMENT_TEXT:
      case ATSPI_ROLE_LIST:
      case ATSPI_ROLE_LIST_BOX:
      case ATSPI_ROLE_TABLE:
      case ATSPI_ROLE_TREE_TABLE: return true;
      case ATSPI_ROLE_TEXT: return bus_.has_state(o_, ATSPI_STATE_MULTI_LINE);
      default: return false;
    }
  }
  std::unique_ptr<A11yNode> parent() override {
    Ref p = bus_.parent(o_);
    if (p.null() || p.bus != o_.bus) return nullptr;  // the application's root answers the registry
    return node(std::move(p));
  }
  bool same(A11yNode& other) override {
    auto* o = dynamic_cast<AtspiNode*>(&other);
    return o && o->o_.bus == o_.bus && o->o_.path == o_.path;
  }
  std::unique_ptr<A11yNode> child_at_point(std::int32_t x, std::int32_t y) override {
    Ref c = at_.window_relative ? bus_.at_point(o_, x - at_.dx, y - at_.dy, ATSPI_COORD_TYPE_WINDOW)
                                : bus_.at_point(o_, x, y);
    if (c.bus == o_.bus && c.path == o_.path) return nullptr;
    return node(std::move(c));
  }
  bool scrolls_vertically() override {
    // Scroll bars sit among a scroll pane's few children; a document's many children are
    // its content, asked for one by one at great cost in a large page.
    const int all = child_count();
    if (all > 16) return false;
    for (int i = 0; i < all; ++i) {
      Ref c = bus_.child(o_, i);
      if (c.null()) break;
      if (bus_.role(c) != ATSPI_ROLE_SCROLL_BAR || !bus_.has_state(c, ATSPI_STATE_VERTICAL)) continue;
      auto lo = bus_.value_bound(c, "MinimumValue");
      auto hi = bus_.value_bound(c, "MaximumValue");
      if (lo && hi && *hi > *lo) return true;
    }
    return false;
  }

 private:
  AtspiRole role() {
    if (!role_) role_ = bus_.role(o_);
    return *role_;
  }
  std::optional<PixelRect> read_extents() const {
    if (!at_.window_relative) return bus_.extents(o_);
    auto r = bus_.extents(o_, ATSPI_COORD_TYPE_WINDOW);
    if (!r) return r;
    auto move = [](std::int32_t v, std::int32_t d) {
      return std::int32_t(std::clamp<std::int64_t>(std::int64_t(v) + d, INT32_MIN, INT32_MAX));
    };
    return PixelRect{move(r->left, at_.dx), move(r->top, at_.dy), move(r->right, at_.dx), move(r->bottom, at_.dy)};
  }
  std::unique_ptr<A11yNode> node(Ref r) const {
    if (r.null()) return nullptr;
    return std::make_unique<AtspiNode>(bus_, std::move(r), at_);
  }
  const Bus& bus_;
  Ref o_;
  Placement at_;
  std::optional<std::optional<PixelRect>> extents_;
  std::optional<AtspiRole> role_;
};

class AtspiFinder : public ElementFinder {
 public:
  bool available() override {
    if (decided_) return bus_ != nullptr;
    decided_ = true;
    GDBusConnection* session = session_bus();
    std::string address = accessibility_bus_address(session);
    GDBusConnection* c = nullptr;
    if (!address.empty()) {
      GError* err = nullptr;
      c = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      if (err) {
        L().debug("[scroll-uia] accessibility bus {}: {}", address, err->message);
        g_error_free(err);
      }
    }
    if (!c) {
      if (session) g_object_unref(session);
      L().warn("[scroll-uia] CUIAutomation 생성 실패 — 스크롤 영역 감지 비활성(창 전체 폴백)");
      return false;
    }
    bus_ = std::make_unique<Bus>(c);
    switch_accessibility_on(session);
    if (session) g_object_unref(session);
    // Programs already on the bus hear from an assistive client now, so that those that
    // build their tree only for one (chromium) have it by the first question.
    const Ref desktop{kRegistry, kRootPath};
    const int n = std::min(bus_->child_count(desktop), 512);
    for (int i = 0; i < n; ++i)
      if (Ref app = bus_->child(desktop, i); !app.null()) bus_->announce_client(app);
    return true;
  }

  std::vector<PixelRect> elements_at(const ElementTarget& t, std::int32_t x, std::int32_t y,
                                     std::chrono::milliseconds budget) override {
    if (!available() || t.pid == 0) return {};
    auto deadline = Clock::now() + budget;
    bus_->timeout_ms = int(std::max<long long>(10, budget.count()));
    if (t.popup) {
      // A menu or popover frozen on screen: looked for in the whole program once, at more
      // than one question's time (the asker hears "not yet" meanwhile), and kept while the
      // same popup is asked about.
      if (popup_.pid == t.pid && popup_.window == t.window && popup_.frame == t.frame) return popup_.rects;
      return search_popup(t, std::max(deadline, Clock::now() + std::chrono::milliseconds(1500)));
    }
    Placement at;
    Ref frame = frame_for(t, x, y, deadline, at);
    if (frame.null()) return {};
    return find_element_rects(std::make_unique<AtspiNode>(*bus_, std::move(frame), at), x, y, deadline);
  }

  std::vector<PixelRect> popup_elements(const ElementTarget& t, std::chrono::milliseconds budget) override {
    if (!available() || t.pid == 0) return {};
    bus_->timeout_ms = int(std::max<long long>(10, budget.count()));
    return search_popup(t, Clock::now() + budget);
  }

  std::optional<PixelRect> scroll_area(const ElementTarget& t, std::int32_t x, std::int32_t y,
                                       std::chrono::milliseconds budget) override {
    if (!available() || t.pid == 0) return std::nullopt;
    auto deadline = Clock::now() + budget;
    bus_->timeout_ms = int(std::max<long long>(10, budget.count()));
    Placement at;
    Ref frame = frame_for(t, x, y, deadline, at);
    if (frame.null()) return std::nullopt;
    return find_scroll_area(std::make_unique<AtspiNode>(*bus_, std::move(frame), at), x, y, deadline);
  }

 private:
  // The application of the window's process, then its top-level frame that best matches
  // the window's rectangle and contains the point. A program that answers in window
  // coordinates (GTK 4) has its frame matched by size, and `at` says where it lies: its
  // window's inside, the frame centred in it (a frame without a compositor's shadow has the
  // same border on every side).
  Ref frame_for(const ElementTarget& t, std::int32_t x, std::int32_t y, Clock::time_point deadline, Placement& at) {
    Ref app = app_for(t.pid, deadline);
    if (app.null()) return {};
    const bool relative = answers_in_window_coordinates(app);
    const int n = std::min(bus_->child_count(app), 201);
    Ref best;
    std::int64_t best_score = INT64_MAX;
    for (int i = 0; i < n && Clock::now() < deadline; ++i) {
      Ref win = bus_->child(app, i);
      if (win.null()) continue;
      if (relative) {
        auto r = bus_->extents(win, ATSPI_COORD_TYPE_WINDOW);
        if (!r || r->empty()) continue;
        const std::int64_t dw = t.frame.width() - r->width(), dh = t.frame.height() - r->height();
        if (dw < 0 || dh < 0 || dw > 128 || dh > 128) continue;
        // The active window first among frames of the same size.
        std::int64_t score = (dw + dh) * 2 + (bus_->has_state(win, ATSPI_STATE_ACTIVE) ? 0 : 1);
        if (score < best_score) {
          best_score = score;
          best = std::move(win);
          at = {true, std::int32_t(t.frame.left + dw / 2 - r->left), std::int32_t(t.frame.top + dh / 2 - r->top)};
        }
        continue;
      }
      auto r = bus_->extents(win);
      if (!r || !r->contains(x, y)) continue;
      std::int64_t score = std::llabs(std::int64_t(r->left) - t.frame.left) +
                           std::llabs(std::int64_t(r->top) - t.frame.top) +
                           std::llabs(std::int64_t(r->right) - t.frame.right) +
                           std::llabs(std::int64_t(r->bottom) - t.frame.bottom);
      if (score < best_score) {
        best_score = score;
        best = std::move(win);
      }
    }
    if (relative && !best.null() && !t.frame.contains(x, y)) return {};
    return best;
  }

  // The popup's elements in the whole program, kept for the questions that follow.
  std::vector<PixelRect> search_popup(const ElementTarget& t, Clock::time_point deadline) {
    Ref app = app_for(t.pid, deadline);
    if (app.null()) return {};
    const bool relative = answers_in_window_coordinates(app);
    auto rects = find_popup_rects(std::make_unique<AtspiNode>(*bus_, std::move(app), Placement{relative, 0, 0}),
                                  t.frame, relative, deadline);
    popup_ = PopupAnswer{t.pid, t.window, t.frame, rects};
    return rects;
  }

  // GTK 4 gives its extents relative to its window (it has no screen coordinates to give).
  bool answers_in_window_coordinates(const Ref& app) {
    auto it = relative_.find(app.bus);
    if (it != relative_.end()) return it->second;
    const std::string toolkit = bus_->text_property(app, "org.a11y.atspi.Application", "ToolkitName");
    const std::string version = bus_->text_property(app, "org.a11y.atspi.Application", "Version");
    const bool relative = toolkit == "GTK" && version.rfind("4.", 0) == 0;
    relative_[app.bus] = relative;
    return relative;
  }

  // A program's application object; kept once found, while its bus name still answers.
  Ref app_for(std::uint32_t pid, Clock::time_point deadline) {
    if (auto it = apps_.find(pid); it != apps_.end()) {
      if (bus_->process_id(it->second) == pid) return it->second;
      apps_.erase(it);
    }
    const Ref desktop{kRegistry, kRootPath};
    const int n = std::min(bus_->child_count(desktop), 512);
    for (int i = 0; i < n && Clock::now() < deadline; ++i) {
      Ref app = bus_->child(desktop, i);
      if (app.null()) continue;
      if (bus_->process_id(app) == pid) {
        bus_->announce_client(app);
        apps_[pid] = app;
        return app;
      }
    }
    return {};
  }

  struct PopupAnswer {
    std::uint32_t pid = 0;
    WindowId window = 0;
    PixelRect frame;
    std::vector<PixelRect> rects;
  };
  PopupAnswer popup_;
  bool decided_ = false;
  std::unique_ptr<Bus> bus_;
  std::map<std::uint32_t, Ref> apps_;
  std::map<std::string, bool> relative_;  // by the application's bus name
};

}  // namespace

std::shared_ptr<ElementFinder> make_atspi_element_finder() { return std::make_shared<AtspiFinder>(); }

}  // namespace lv::platform
