// Element rectangles under a point through AT-SPI2. Runs on one worker thread with its own
// GLib main context, so nothing of it touches the GTK main loop. Every D-Bus call is bounded
// by atspi_set_timeout, and the searches stop when their time budget is spent.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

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

// Whether an accessibility bus can be found without starting anything.
bool accessibility_bus_reachable() {
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return true;
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (!rt || !std::filesystem::exists(std::filesystem::path(rt) / "bus", ec)) return false;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  GVariant* v = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                            "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
  bool ok = v != nullptr;
  if (v) g_variant_unref(v);
  if (err) g_error_free(err);
  g_object_unref(bus);
  return ok;
}

// Switches the desktop's accessibility on the standard way (the accessibility bus's
// org.a11y.Status IsEnabled, as assistive tools set it): programs that read it when they
// start, such as chromium, then join the accessibility bus. Already on: nothing changes.
void switch_accessibility_on() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return;
  }
  GVariant* v = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
  bool on = false;
  if (v) {
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    on = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    if (inner) g_variant_unref(inner);
    g_variant_unref(v);
  }
  if (err) g_clear_error(&err);
  if (!on) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
    if (r) g_variant_unref(r);
    if (err) {
      L().warn("[scroll-uia] accessibility could not be switched on: {}", err->message);
      g_error_free(err);
    } else {
      L().info("[scroll-uia] accessibility switched on (org.a11y.Status IsEnabled)");
    }
  }
  g_object_unref(bus);
}

struct Obj {
  gpointer p = nullptr;
  Obj() = default;
  explicit Obj(gpointer x) : p(x) {}
  Obj(Obj&& o) noexcept : p(o.p) { o.p = nullptr; }
  Obj& operator=(Obj&& o) noexcept {
    if (this != &o) {
      reset();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  ~Obj() { reset(); }
  void reset() {
    if (p) g_object_unref(p);
    p = nullptr;
  }
  AtspiAccessible* acc() const { return static_cast<AtspiAccessible*>(p); }
};

std::optional<PixelRect> extents_of(AtspiAccessible* a) {
  AtspiComponent* comp = atspi_accessible_get_component_iface(a);
  if (!comp) return std::nullopt;
  GError* err = nullptr;
  AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, &err);
  g_object_unref(comp);
  if (err) g_error_free(err);
  if (!r) return std::nullopt;
  // A negative size means the element has no extents (GTK answers -1, -1, -1, -1 for a
  // notebook's page tab); the int64 sum keeps far-off corners from wrapping.
  std::optional<PixelRect> out;
  if (r->width >= 0 && r->height >= 0) {
    auto clamp = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    out = PixelRect{r->x, r->y, clamp(std::int64_t(r->x) + r->width), clamp(std::int64_t(r->y) + r->height)};
  }
  g_free(r);
  return out;
}

bool has_state(AtspiAccessible* a, AtspiStateType st) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return false;
  bool on = atspi_state_set_contains(set, st);
  g_object_unref(set);
  return on;
}

AtspiRole role_of(AtspiAccessible* a) {
  GError* err = nullptr;
  AtspiRole r = atspi_accessible_get_role(a, &err);
  if (err) {
    g_error_free(err);
    return ATSPI_ROLE_INVALID;
  }
  return r;
}

// One accessible of another program, as the scroll-area search sees it.
class AtspiNode : public A11yNode {
 public:
  explicit AtspiNode(Obj o) : o_(std::move(o)) {}
  std::optional<PixelRect> extents() override { return extents_of(o_.acc()); }
  int child_count() override {
    GError* err = nullptr;
    int n = atspi_accessible_get_child_count(o_.acc(), &err);
    if (err) g_error_free(err);
    return std::max(0, n);
  }
  std::unique_ptr<A11yNode> child(int i) override {
    GError* err = nullptr;
    AtspiAccessible* c = atspi_accessible_get_child_at_index(o_.acc(), i, &err);
    if (err) g_error_free(err);
    if (!c) return nullptr;
    return std::make_unique<AtspiNode>(Obj(c));
  }
  bool scrollable_role() override {
    switch (role_of(o_.acc())) {
      case ATSPI_ROLE_SCROLL_PANE:
      case ATSPI_ROLE_VIEWPORT:
      case ATSPI_ROLE_DOCUMENT_FRAME:
      case ATSPI_ROLE_DOCUMENT_WEB:
      case ATSPI_ROLE_DOCUMENT_TEXT:
      case ATSPI_ROLE_LIST:
      case ATSPI_ROLE_LIST_BOX:
      case ATSPI_ROLE_TABLE:
      case ATSPI_ROLE_TREE_TABLE: return true;
      case ATSPI_ROLE_TEXT: return has_state(o_.acc(), ATSPI_STATE_MULTI_LINE);
      default: return false;
    }
  }
  std::unique_ptr<A11yNode> child_at_point(std::int32_t x, std::int32_t y) override {
    AtspiComponent* comp = atspi_accessible_get_component_iface(o_.acc());
    if (!comp) return nullptr;
    GError* err = nullptr;
    AtspiAccessible* c = atspi_component_get_accessible_at_point(comp, x, y, ATSPI_COORD_TYPE_SCREEN, &err);
    g_object_unref(comp);
    if (err) g_error_free(err);
    if (!c || c == o_.acc()) {
      if (c) g_object_unref(c);
      return nullptr;
    }
    return std::make_unique<AtspiNode>(Obj(c));
  }
  bool scrolls_vertically() override {
    // Scroll bars sit among a scroll pane's few children; a document's many children are
    // its content, asked for one by one at great cost in a large page.
    const int all = child_count();
    if (all > 16) return false;
    int n = std::min(all, 65);
    for (int i = 0; i < n; ++i) {
      auto c = child(i);
      if (!c) break;
      AtspiAccessible* a = static_cast<AtspiNode*>(c.get())->o_.acc();
      if (role_of(a) != ATSPI_ROLE_SCROLL_BAR || !has_state(a, ATSPI_STATE_VERTICAL)) continue;
      AtspiValue* v = atspi_accessible_get_value_iface(a);
      if (!v) continue;
      GError* err = nullptr;
      double lo = atspi_value_get_minimum_value(v, &err);
      if (err) g_clear_error(&err);
      double hi = atspi_value_get_maximum_value(v, &err);
      if (err) g_clear_error(&err);
      g_object_unref(v);
      if (hi > lo) return true;
    }
    return false;
  }

 private:
  Obj o_;
};

// Asks the application for its attributes, as a screen reader does when it meets one:
// chromium then builds its accessible tree (its windows have no children before).
void announce_client(AtspiAccessible* app) {
  GError* err = nullptr;
  GHashTable* attrs = atspi_accessible_get_attributes(app, &err);
  if (attrs) g_hash_table_unref(attrs);
  if (err) g_error_free(err);
}

class AtspiFinder : public ElementFinder {
 public:
  bool available() override {
    if (decided_) return available_;
    decided_ = true;
    if (!accessibility_bus_reachable()) {
      L().warn("[scroll-uia] CUIAutomation 생성 실패 — 스크롤 영역 감지 비활성(창 전체 폴백)");
      return available_ = false;
    }
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    atspi_set_main_context(ctx_);
    if (atspi_init() > 1) {
      L().warn("[scroll-uia] CUIAutomation 생성 실패 — 스크롤 영역 감지 비활성(창 전체 폴백)");
      return available_ = false;
    }
    atspi_set_timeout(100, 1000);
    switch_accessibility_on();
    // Programs already on the bus hear from an assistive client now, so that those that
    // build their tree only for one (chromium) have it by the first question.
    Obj desktop(atspi_get_desktop(0));
    GError* err = nullptr;
    int n = desktop.p ? std::min(atspi_accessible_get_child_count(desktop.acc(), &err), 512) : 0;
    if (err) g_clear_error(&err);
    for (int i = 0; i < n; ++i) {
      Obj app(atspi_accessible_get_child_at_index(desktop.acc(), i, &err));
      if (err) g_clear_error(&err);
      if (app.p) announce_client(app.acc());
    }
    return available_ = true;
  }

  std::vector<PixelRect> elements_at(const ElementTarget& t, std::int32_t x, std::int32_t y,
                                     std::chrono::milliseconds budget) override {
    if (!available() || t.pid == 0) return {};
    auto deadline = Clock::now() + budget;
    atspi_set_timeout(int(std::max<long long>(10, budget.count())), 1000);
    Obj frame = frame_for(t, x, y, deadline);
    if (!frame.p) return {};
    return find_element_rects(std::make_unique<AtspiNode>(std::move(frame)), x, y, deadline);
  }

  std::optional<PixelRect> scroll_area(const ElementTarget& t, std::int32_t x, std::int32_t y,
                                       std::chrono::milliseconds budget) override {
    if (!available() || t.pid == 0) return std::nullopt;
    auto deadline = Clock::now() + budget;
    atspi_set_timeout(int(std::max<long long>(10, budget.count())), 1000);
    Obj frame = frame_for(t, x, y, deadline);
    if (!frame.p) return std::nullopt;
    return find_scroll_area(std::make_unique<AtspiNode>(std::move(frame)), x, y, deadline);
  }

 private:
  // The application of the window's process, then its top-level frame that best matches
  // the window's rectangle and contains the point.
  Obj frame_for(const ElementTarget& t, std::int32_t x, std::int32_t y, Clock::time_point deadline) {
    Obj app = app_for(t.pid, deadline);
    if (!app.p) return {};
    GError* err = nullptr;
    int n = std::min(atspi_accessible_get_child_count(app.acc(), &err), 201);
    if (err) g_error_free(err);
    Obj best;
    std::int64_t best_score = INT64_MAX;
    for (int i = 0; i < n && Clock::now() < deadline; ++i) {
      err = nullptr;
      Obj win(atspi_accessible_get_child_at_index(app.acc(), i, &err));
      if (err) g_error_free(err);
      if (!win.p) continue;
      auto r = extents_of(win.acc());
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
    return best;
  }

  Obj app_for(std::uint32_t pid, Clock::time_point deadline) {
    auto it = apps_.find(pid);
    if (it != apps_.end()) return Obj(g_object_ref(it->second.p));
    Obj desktop(atspi_get_desktop(0));
    if (!desktop.p) return {};
    GError* err = nullptr;
    int n = std::min(atspi_accessible_get_child_count(desktop.acc(), &err), 512);
    if (err) g_error_free(err);
    for (int i = 0; i < n && Clock::now() < deadline; ++i) {
      err = nullptr;
      Obj app(atspi_accessible_get_child_at_index(desktop.acc(), i, &err));
      if (err) g_error_free(err);
      if (!app.p) continue;
      err = nullptr;
      guint p = atspi_accessible_get_process_id(app.acc(), &err);
      if (err) {
        g_error_free(err);
        continue;
      }
      if (p == pid) {
        announce_client(app.acc());
        apps_[pid] = Obj(g_object_ref(app.p));
        return app;
      }
    }
    return {};
  }

  bool decided_ = false;
  bool available_ = false;
  GMainContext* ctx_ = nullptr;
  std::map<std::uint32_t, Obj> apps_;
};

}  // namespace

std::shared_ptr<ElementFinder> make_atspi_element_finder() { return std::make_shared<AtspiFinder>(); }

}  // namespace lv::platform
