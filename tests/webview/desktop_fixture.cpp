/*
 * Splits a desktop test over two threads: the calling thread runs the GTK loop while the test body
 * drives the windows from a worker. desktop() comes first, since it starts GTK and attaches the
 * runtime to the loop that run_with_loop then runs. wait_for_page polls and sleeps, so it belongs
 * in the body, where it leaves the loop free.
 */
#include "desktop_fixture.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/panic.h"
#include "runtime/main_loop.h"
#include "support/wait.h"

namespace lv::webview::test {

namespace {
lv::test::TempHome* g_home = nullptr;
}

// Needs an earlier desktop() call that got past its DISPLAY check, which is where the home is
// made.
const std::filesystem::path& desktop_home() { return g_home->root(); }

std::shared_ptr<WebKitWindows> desktop() {
  static std::shared_ptr<WebKitWindows> w;
  static bool tried = false;
  // A failed start is remembered too: later calls give null without trying again.
  if (tried) return w;
  tried = true;
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return nullptr;
  // Test runs only: containers running as root cannot start WebKit's sandbox.
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  // Xvfb has no GPU: without this the page is laid out but never reaches the screen.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Made before GTK starts, so that GTK and WebKit find the temporary folders in the environment.
  g_home = new lv::test::TempHome();  // kept for the whole run
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  runtime::attach_main_loop();
  w = WebKitWindows::create();
  return w;
}

void run_with_loop(const std::function<void()>& body) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      body();
    } catch (...) {
      // An exception leaving the thread would end the process, so it is kept and rethrown to the
      // caller after the join.
      failure = std::current_exception();
    }
    // Posted after a failure too, else gtk_main would not return; the quit has to run on the
    // loop's own thread.
    runtime::post([] { gtk_main_quit(); });
  });
  gtk_main();
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

bool wait_for_page(WebKitWindows& w, const std::string& label) {
  auto until = std::chrono::steady_clock::now() + lv::test::kGenerous;
  while (std::chrono::steady_clock::now() < until) {
    auto r = w.call_script(label,
                           "return document.readyState === 'complete' && "
                           "!!window.__LUMIVANE_INTERNALS__ && !!window.lumivane;");
    // The answer is JSON text, so a true boolean arrives as the string "true"; an error only leads
    // to another try.
    if (auto* s = std::get_if<std::string>(&r); s && *s == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool window_manager_answered(Display* d) {
  Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  // Selected before the request is sent, or the property could change before the server reports
  // changes to this client.
  XSelectInput(d, probe, PropertyChangeMask);
  Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  XEvent ask{};
  ask.xclient.type = ClientMessage;
  ask.xclient.window = probe;
  ask.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  ask.xclient.format = 32;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
  XSync(d, False);
  bool answered = lv::test::eventually([&] {
    XEvent e{};
    // Changes of other properties are taken off the queue and passed over.
    while (XCheckTypedWindowEvent(d, probe, PropertyNotify, &e))
      if (e.xproperty.atom == extents) return true;
    return false;
  });
  XDestroyWindow(d, probe);
  XSync(d, False);
  return answered;
}

}  // namespace lv::webview::test
