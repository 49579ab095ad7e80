// Web-view messages carried out on real WebKit views, sent from a worker thread.
#include <gtest/gtest.h>

#include <future>

#include "desktop_fixture.h"
#include "support/wait.h"
#include "runtime/main_loop.h"
#include "runtime/webview_messages.h"
#include "webview/gtk_window_backend.h"
#include "webview/webkit_webview_backend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lv::webview {
namespace {

using namespace lv::runtime;
using test::run_with_loop;

// The record keeps only the raw pointer, so the caller owns the window and must destroy it through
// `out`. It is not shown here.
WindowRecord host_window(GtkWidget*& out) {
  out = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(out), 400, 300);
  WindowRecord r;
  r.native = out;
  return r;
}

TEST(DesktopWebviewMessages, ScriptBoundsUrlAndMoveFromAWorker) {
  LV_REQUIRE_DISPLAY();
  GtkWindowBackend windows;
  WebKitWebviewBackend views;
  WindowTable store;
  WebviewMessenger m(store, windows, views);
  GtkWidget *a = nullptr, *b = nullptr;
  WindowId wa = next_window_id(), wb = next_window_id();
  WindowRecord ra = host_window(a), rb = host_window(b);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(a), fixed);
  GtkWidget* view = webkit_web_view_new();
  gtk_fixed_put(GTK_FIXED(fixed), view, 0, 0);
  gtk_widget_show_all(a);
  WebviewRecord rec;
  rec.id = next_webview_id();
  // gtk_fixed_put has already sunk the floating reference, so this is a second one: the record can
  // keep the view alive while it has no parent, and the deleter gives it back.
  rec.view = std::shared_ptr<void>(g_object_ref(view), [](void* p) { g_object_unref(p); });
  ra.webviews.push_back(rec);
  WebviewId id = rec.id;
  // Drops this local copy's reference, which would otherwise outlive CloseWebview. The id was
  // copied first, because the reset clears it too.
  rec = {};
  store.insert(wa, std::move(ra));
  store.insert(wb, std::move(rb));

  run_with_loop([&] {
    m.send(wa, id, WebviewOp::LoadUrl, std::string("about:blank"));
    EXPECT_EQ(std::get<std::string>(m.ask(wa, id, WebviewOp::GetUrl)), "about:blank");

    std::promise<std::string> result;
    // The callback holds `result` by reference. The future may be taken after the send, since a
    // promise keeps a value set early.
    m.send(wa, id, WebviewOp::RunScriptWithResult,
           ScriptWithResult{"6 * 7", [&](std::string r) { result.set_value(r); }});
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(lv::test::kGenerous), std::future_status::ready);
    EXPECT_EQ(f.get(), "42");

    m.send(wa, id, WebviewOp::SetWebviewBounds, UnitRect{{true, 20, 30}, {true, 200, 100}});
    // One field of each pair is read back: x = 20 from the position, height = 100 from the size.
    auto r = std::get<UnitRect>(m.ask(wa, id, WebviewOp::GetBounds));
    EXPECT_EQ(r.position.x, 20);
    EXPECT_EQ(r.size.height, 100);

    // A missing target leaves the view in place and says why.
    auto refused = m.ask(wa, id, WebviewOp::MoveToWindow, WindowId{999999});
    EXPECT_TRUE(std::holds_alternative<RuntimeFailure>(refused));
    // GTK is used only on the main thread, so the worker reads the parent through call().
    EXPECT_EQ(call([&] { return gtk_widget_get_parent(view); }), fixed);

    auto moved = m.ask(wa, id, WebviewOp::MoveToWindow, wb);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(moved));
    // Compares the toplevel, not the parent, so containers between the view and `b` don't matter.
    EXPECT_EQ(call([&] { return gtk_widget_get_toplevel(view); }), b);
    // The page survived the move.
    EXPECT_EQ(std::get<std::string>(m.ask(wb, id, WebviewOp::GetUrl)), "about:blank");
    m.send(wb, id, WebviewOp::CloseWebview);
    // An unknown target came back as a RuntimeFailure value, but asking a closed view throws.
    EXPECT_THROW(m.ask(wb, id, WebviewOp::GetUrl), SendError);
  });
  // The records leave the table before their windows are destroyed, so no entry is left with a
  // dangling native pointer.
  store.take(wa);
  store.take(wb);
  gtk_widget_destroy(a);
  gtk_widget_destroy(b);
}

}  // namespace
}  // namespace lv::webview
