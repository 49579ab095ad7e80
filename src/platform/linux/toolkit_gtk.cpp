// GTK start, main loop and the monitor query of the toolkit.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include "platform/display.h"
#include "platform/linux/gdk_x11.h"
#include "platform/toolkit.h"

#include <algorithm>
#include <functional>

namespace lv::platform {

namespace {

// Sets a variable for this process's start only, when the user has not set it.
struct StartOnlyVariable {
  const char* name;
  bool set;
  StartOnlyVariable(const char* n, const char* value) : name(n), set(!getenv(n)) {
    if (set) setenv(n, value, 0);
  }
  ~StartOnlyVariable() {
    if (set) unsetenv(name);
  }
};

// Nothing in this process paints with GL: the windows are plain GTK, and the pages paint
// in the web process (which needs its own EGL display). Without these, GDK probes GLX
// visuals and WebKit opens an EGL display here, which loads Mesa and its LLVM (tens of MB)
// for nothing. GDK reads its variable in gtk_init; the EGL loader reads its vendor list once,
// at its first call. Both variables are gone again before any child process starts, so
// the web process and programs opened later see the environment as it was.
void keep_gl_out_of_this_process(const std::function<void()>& start) {
  StartOnlyVariable gdk_gl("GDK_GL", "disable");
  StartOnlyVariable egl_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  if (egl_vendors.set) {
    if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD)) {
      using QueryString = const char* (*)(void*, int);
      constexpr int kEglExtensions = 0x3055;
      if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) query(nullptr, kEglExtensions);
      dlclose(egl);
    }
  }
  start();
}

std::optional<std::string> env(const char* name) {
  const char* v = getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The pages take their typing through GTK's simple input method where the only other one
// would be Xlib's built-in XIM (see only_xlib_input_method). Set in this process's
// settings alone: programs it starts keep the environment as it was.
void keep_pages_off_the_xlib_input_method() {
  GtkSettings* gs = gtk_settings_get_default();
  if (!gs) return;
  gchar* setting = nullptr;
  g_object_get(gs, "gtk-im-module", &setting, nullptr);
  const std::string module = setting ? setting : "";
  g_free(setting);
  if (only_xlib_input_method(env("GTK_IM_MODULE"), module, env("XMODIFIERS")))
    g_object_set(gs, "gtk-im-module", "gtk-im-context-simple", nullptr);
}

}  // namespace

bool only_xlib_input_method(const std::optional<std::string>& gtk_im_module, const std::string& im_module_setting,
                            const std::optional<std::string>& xmodifiers) {
  if (gtk_im_module && !gtk_im_module->empty()) return false;
  if (!im_module_setting.empty()) return false;
  if (!xmodifiers) return true;
  const std::string& m = *xmodifiers;
  const auto at = m.find("@im=");
  if (at == std::string::npos) return true;
  const auto end = m.find('@', at + 4);
  const std::string server = m.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
  return server.empty() || server == "none";
}

bool init_toolkit(int& argc, char**& argv) {
  // X11 only: global shortcuts, shapes and override-redirect windows need it.
  gdk_set_allowed_backends("x11");
  bool ok = false;
  keep_gl_out_of_this_process([&] { ok = gtk_init_check(&argc, &argv); });
  if (ok) keep_pages_off_the_xlib_input_method();
  return ok;
}

void run_main_loop() { gtk_main(); }

void quit_main_loop() { gtk_main_quit(); }

std::vector<OwnToplevel> own_visible_toplevels() {
  std::vector<OwnToplevel> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw) continue;
    if (auto cls = gdk_x11::class_name(gw)) out.push_back({std::move(*cls), w});
  }
  g_list_free(list);
  return out;
}

void hide_own_toplevel(void* handle) {
  if (handle) gtk_widget_hide(GTK_WIDGET(handle));
}

}  // namespace lv::platform
