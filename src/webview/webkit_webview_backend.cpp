/*
 * Carries out web view messages by calling WebKitGTK and GTK on the native view. Scripts and
 * cookie reads are asynchronous: the method puts the caller's callback on the heap, and a C
 * callback takes it back, converts the result and frees it. For the other asynchronous work,
 * success means only that the request was handed over. Placement is shared state kept on the GTK
 * objects: set_bounds stores a rectangle on the view, which bounds and reparent read back, and
 * set_webview_host names the container on a window that reparent looks up.
 */
#include "webview/webkit_webview_backend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "core/log.h"
#include "core/panic.h"
#include "webview/widget_units.h"

namespace lv::webview {

using namespace lv::runtime;

namespace {

WebKitWebView* wv(NativeWebview v) { return WEBKIT_WEB_VIEW(v); }

// The rectangle set_bounds last applied, in whole logical pixels, attached to the view as
// "lv-webview-bounds".
struct Kept {
  UnitRect rect;
};

// The result is borrowed from the data manager and must not be unreferenced; callers handle null.
WebKitCookieManager* cookie_manager(NativeWebview v) {
  auto* mgr = webkit_web_view_get_website_data_manager(wv(v));
  return mgr ? webkit_website_data_manager_get_cookie_manager(mgr) : nullptr;
}

using CookieDone = std::function<void(std::optional<std::vector<Cookie>>)>;

// Made in cookies and owned by cookies_ready. The all flag records which call was started, since
// the finish function must be the matching one.
struct CookieRequest {
  CookieDone done;
  bool all;
};

// Ownership is taken before anything else, so the request is freed on each way out.
void cookies_ready(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<CookieRequest> req(static_cast<CookieRequest*>(data));
  run_guarded("cookies", [&] {
    GError* err = nullptr;
    auto* mgr = WEBKIT_COOKIE_MANAGER(src);
    GList* list = req->all ? webkit_cookie_manager_get_all_cookies_finish(mgr, res, &err)
                           : webkit_cookie_manager_get_cookies_finish(mgr, res, &err);
    // A failed read reports nullopt, which the caller can tell from an empty vector, meaning no
    // cookies.
    if (err) {
      g_error_free(err);
      return req->done(std::nullopt);
    }
    std::vector<Cookie> out;
    for (GList* l = list; l; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      const char* domain = soup_cookie_get_domain(c);
      const char* path = soup_cookie_get_path(c);
      // Domain and path may be null, and building a std::string from null is undefined, so they
      // become empty strings.
      out.push_back({soup_cookie_get_name(c), soup_cookie_get_value(c), domain ? domain : "",
                     path ? path : "", bool(soup_cookie_get_secure(c)),
                     bool(soup_cookie_get_http_only(c))});
    }
    // The values were copied into out, so the list and its cookies can go before the callback
    // runs.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    req->done(std::move(out));
  });
}

// Hands the script's result to the callback as JavaScript text: 1+1 arrives as "2", and a script
// without a value as "undefined". On an error the callback is freed without being called, so a
// caller must not count on an answer.
void script_done(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::function<void(std::string)>> done(
      static_cast<std::function<void(std::string)>*>(data));
  run_guarded("script result", [&] {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
    if (err) {
      // The page's failure is only logged, as a failed setter is.
      static auto& l = log::target("event_loop_runtime");
      l.error("{}", err->message);
      g_error_free(err);
      return;
    }
    char* text = jsc_value_to_string(v);
    std::string s = text ? text : "";
    g_free(text);
    g_object_unref(v);
    // The function may be empty, as print passes it, and calling an empty std::function would
    // throw.
    if (*done) (*done)(s);
  });
}

// Finds the container for a view moved into a window: the named host first, then an only child
// that is a GtkFixed. An empty window gets a new GtkFixed; one with a different child yields null,
// because a GtkBin holds a single child.
GtkFixed* host_of(NativeWindow w) {
  if (auto* named = g_object_get_data(G_OBJECT(w), "lv-webview-host")) return GTK_FIXED(named);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  if (child && GTK_IS_FIXED(child)) return GTK_FIXED(child);
  if (child) return nullptr;
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(w), fixed);
  gtk_widget_show(fixed);
  return GTK_FIXED(fixed);
}

}  // namespace

// Success means the script was submitted. Its errors show up later, in script_done.
Status WebKitWebviewBackend::run_script(NativeWebview v, const std::string& script,
                                        std::function<void(std::string)> done) {
  auto* d = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_evaluate_javascript(wv(v), script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, script_done, d);
  return Status::success();
}

void WebKitWebviewBackend::cookies(NativeWebview v, const std::optional<std::string>& url,
                                   CookieDone done) {
  auto* mgr = cookie_manager(v);
  if (!mgr) return done(std::nullopt);
  auto* req = new CookieRequest{std::move(done), !url};
  if (url) webkit_cookie_manager_get_cookies(mgr, url->c_str(), nullptr, cookies_ready, req);
  else webkit_cookie_manager_get_all_cookies(mgr, nullptr, cookies_ready, req);
}

Status WebKitWebviewBackend::set_cookie(NativeWebview v, const Cookie& c, bool remove) {
  auto* mgr = cookie_manager(v);
  if (!mgr) return err("no cookie manager");
  // A maximum age of -1 makes a session cookie, without an expiry date. An empty path becomes "/",
  // covering the whole site.
  SoupCookie* sc = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(),
                                   c.path.empty() ? "/" : c.path.c_str(), -1);
  soup_cookie_set_secure(sc, c.secure);
  soup_cookie_set_http_only(sc, c.http_only);
  if (remove) webkit_cookie_manager_delete_cookie(mgr, sc, nullptr, nullptr, nullptr);
  else webkit_cookie_manager_add_cookie(mgr, sc, nullptr, nullptr, nullptr);
  // Neither call above takes ownership of the cookie, so it is freed here in both cases.
  soup_cookie_free(sc);
  return Status::success();
}

Status WebKitWebviewBackend::load_url(NativeWebview v, const std::string& url) {
  webkit_web_view_load_uri(wv(v), url.c_str());
  return Status::success();
}
Status WebKitWebviewBackend::reload(NativeWebview v) {
  webkit_web_view_reload(wv(v));
  return Status::success();
}
Status WebKitWebviewBackend::print(NativeWebview v) {
  return run_script(v, "window.print()", {});
}
Status WebKitWebviewBackend::set_visible(NativeWebview v, bool visible) {
  gtk_widget_set_visible(GTK_WIDGET(v), visible);
  return Status::success();
}
Status WebKitWebviewBackend::focus(NativeWebview v) {
  gtk_widget_grab_focus(GTK_WIDGET(v));
  return Status::success();
}

// Prefers the stored rectangle; the allocation serves only views that set_bounds has never placed.
Result<UnitRect> WebKitWebviewBackend::bounds(NativeWebview v) {
  if (auto* k = static_cast<Kept*>(g_object_get_data(G_OBJECT(v), "lv-webview-bounds")))
    return k->rect;
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(v), &a);
  return UnitRect{{true, double(a.x), double(a.y)}, {true, double(a.width), double(a.height)}};
}

// Works only for a view inside a GtkFixed. Otherwise it fails before changing anything, and the
// stored rectangle stays as it was.
Status WebKitWebviewBackend::set_bounds(NativeWebview v, const UnitRect& r) {
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(v));
  if (!parent || !GTK_IS_FIXED(parent)) return err("the web view is not placed by bounds");
  int x = logical_pixels(GTK_WIDGET(v), r.position.logical, r.position.x), y = logical_pixels(GTK_WIDGET(v), r.position.logical, r.position.y);
  // A converted size of 0 or below becomes 1. GTK reads a size request of -1 as "use the natural
  // size", so a negative value must not get through.
  int w = std::max(1, logical_pixels(GTK_WIDGET(v), r.size.logical, r.size.width));
  int h = std::max(1, logical_pixels(GTK_WIDGET(v), r.size.logical, r.size.height));
  gtk_fixed_move(GTK_FIXED(parent), GTK_WIDGET(v), x, y);
  gtk_widget_set_size_request(GTK_WIDGET(v), w, h);
  // Stores the rounded, clamped values, not the request: a width that converts to 0 is reported as
  // 1. Setting the data again deletes the previous Kept, and the last one goes with the view.
  auto* k = new Kept{{{true, double(x), double(y)}, {true, double(w), double(h)}}};
  g_object_set_data_full(G_OBJECT(v), "lv-webview-bounds", k,
                         [](gpointer p) { delete static_cast<Kept*>(p); });
  return Status::success();
}

Status WebKitWebviewBackend::reparent(NativeWebview v, NativeWindow to) {
  GtkFixed* host = host_of(to);
  if (!host) return err("the target window cannot host web views");
  GtkWidget* view = GTK_WIDGET(v);
  g_object_ref(view);  // keeps the view (and its web process) alive between the two parents
  // Removal drops the old container's reference, and a widget must have no parent before
  // gtk_fixed_put accepts it.
  if (GtkWidget* old = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(old), view);
  int x = 0, y = 0;
  // Keeps the old position in the new window; a view never placed by bounds lands at 0,0. The size
  // request belongs to the widget and moves with it.
  if (auto* k = static_cast<Kept*>(g_object_get_data(G_OBJECT(v), "lv-webview-bounds")))
    x = int(k->rect.position.x), y = int(k->rect.position.y);
  gtk_fixed_put(host, view, x, y);
  g_object_unref(view);
  return Status::success();
}

Status WebKitWebviewBackend::set_zoom(NativeWebview v, double zoom) {
  // The finite test is needed for NaN, since NaN <= 0 is false and would pass the second test.
  if (!std::isfinite(zoom) || zoom <= 0) return err("invalid zoom factor");
  webkit_web_view_set_zoom_level(wv(v), zoom);
  return Status::success();
}

Status WebKitWebviewBackend::set_background(NativeWebview v, const Color& c) {
  // GDK channels run from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(wv(v), &rgba);
  return Status::success();
}

Status WebKitWebviewBackend::clear_browsing_data(NativeWebview v) {
  auto* mgr = webkit_web_view_get_website_data_manager(wv(v));
  if (!mgr) return err("no website data manager");
  // A timespan of 0 clears data of any age. The manager may serve several views, and they all lose
  // their data. Clearing goes on after the return, with no report of its end.
  webkit_website_data_manager_clear(mgr, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  return Status::success();
}

// Returns a copy, as WebKit owns the string and may replace it on the next navigation. There is no
// value while the view has no address.
std::optional<std::string> WebKitWebviewBackend::url(NativeWebview v) {
  const char* u = webkit_web_view_get_uri(wv(v));
  if (!u) return std::nullopt;
  return std::string(u);
}

// Stores a plain pointer without taking a reference, so the container must live as long as the
// window may be a reparent target. Passing null removes the name.
void set_webview_host(void* window, void* fixed) {
  g_object_set_data(G_OBJECT(window), "lv-webview-host", fixed);
}

// Runs fn before returning; the view and context passed to it are borrowed.
void WebKitWebviewBackend::with_controller(NativeWebview v, const ControllerFn& fn) {
  fn(v, webkit_web_view_get_context(wv(v)));
}

}  // namespace lv::webview
