// The one web context of the process and what every page gets from it: the data and cache
// folders, the preferred languages, the three schemes (served by the asset server and the
// command transport), the scripts injected at each page's start, the engine's page
// settings, and the program folders pages may read.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/json_write.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/task_runtime.h"
#include "webview/engine_settings.h"
#include "webview/plugin_scripts.h"
#include "webview/windows_impl.h"

namespace lv::webview {

using namespace detail;
namespace fs = std::filesystem;

namespace {

// Builds the null-terminated language list that WebKit takes. The returned pointers point into the
// strings of store, so the caller must keep store alive and unchanged while using them. For a
// locale of de_DE.UTF-8, GLib lists de_DE.UTF-8, de_DE, de.UTF-8, de and C, which leaves de-DE and
// de.
std::vector<const char*> preferred_languages(std::vector<std::string>& store) {
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) {
    std::string s = *n;
    if (s == "C" || s == "POSIX" || s.find_first_of(".@") != std::string::npos) continue;
    std::replace(s.begin(), s.end(), '_', '-');
    if (std::find(store.begin(), store.end(), s) == store.end()) store.push_back(s);
  }
  // Pointers are taken only once store is complete, because a push_back may move the strings and
  // leave earlier pointers dangling.
  std::vector<const char*> out;
  for (auto& s : store) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

// The script returns early if it has already run in this page. Object.freeze is shallow, so the
// pending array can still grow: messages delivered early wait there, and once it holds 256 further
// ones are dropped. The key goes through JSON quoting to form a valid string literal.
std::string init_script(const std::string& key) {
  return "(function(){if(window.__LUMIVANE_INTERNALS__)return;var q=[];"
         "Object.defineProperty(window,'__LUMIVANE_INTERNALS__',{value:Object.freeze({"
         "invokeKey:" +
         lv::json::quote(key) +
         ",ipc:'ipc://localhost/',asset:'asset://localhost/',"
         "pending:q})});"
         "window.__lumivane_deliver=function(m){if(q.length<256)q.push(m);};})();";
}

// What the pages keep (local storage) is data; what the engine can make again is cache.
void make_web_context(WebKitWindows::Impl* impl, const WebKitWindows::Config& config) {
  fs::path dir = config.data_dir.empty() ? paths::webview_data_dir() : config.data_dir;
  fs::path cache = config.cache_dir.empty() ? paths::webview_cache_dir() : config.cache_dir;
  paths::ensure_private_dir(dir);
  paths::ensure_private_dir(cache);
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", (dir / "data").c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = new_memory_pressure_settings();
  // Both properties can be set only at construction, hence g_object_new with the two values. The
  // context keeps what it needs of them, so our own settings and manager reference are released
  // right after.
  impl->ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(mgr);
  std::vector<std::string> langs;
  auto lang_ptrs = preferred_languages(langs);
  // Tests langs and not lang_ptrs, which is never empty because of its closing null.
  if (!langs.empty()) webkit_web_context_set_preferred_languages(impl->ctx, lang_ptrs.data());
}

// The context keeps the addresses of transport and assets as callback data with no destroy
// function, so both must outlive it. They do, as impl is never freed.
void register_schemes(WebKitWindows::Impl* impl) {
  webkit_web_context_register_uri_scheme(impl->ctx, "lumivane", AssetServer::on_page_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(impl->ctx, "ipc", IpcTransport::on_request, &impl->transport, nullptr);
  webkit_web_context_register_uri_scheme(impl->ctx, "asset", AssetServer::on_request, &impl->assets, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(impl->ctx);
  for (const char* s : {"lumivane", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
  }
}

// Needs the transport's key, which is written into the first script. Both scripts run at document
// start in the top frame only, so sub-frames do not get the key from here; the internals script is
// added ahead of the plugin scripts.
void add_page_scripts(WebKitWindows::Impl* impl) {
  impl->ucm = webkit_user_content_manager_new();
  WebKitUserScript* us = webkit_user_script_new(
      init_script(impl->transport.key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->ucm, us);
  webkit_user_script_unref(us);
  WebKitUserScript* plugins = webkit_user_script_new(plugin_page_scripts().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->ucm, plugins);
  webkit_user_script_unref(plugins);
}

void make_page_settings(WebKitWindows::Impl* impl) {
  impl->settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(impl->settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(impl->settings, TRUE);
#endif
  apply_page_settings(impl->settings);
  // Only the exact value 1 turns console output on; unset or any other value leaves the setting
  // alone.
  if (const char* c = g_getenv("LUMIVANE_WEBVIEW_CONSOLE"); c && std::strcmp(c, "1") == 0)
    webkit_settings_set_enable_write_console_messages_to_stdout(impl->settings, TRUE);
  // Lets media start playing without a user gesture.
  impl->policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
}

}  // namespace

// The first call builds everything; later calls return the same object and ignore their config.
// The static pointer holds a reference, so the instance stays even when callers drop theirs.
std::shared_ptr<WebKitWindows> WebKitWindows::create(Config config) {
  static std::shared_ptr<WebKitWindows> instance;
  if (instance) return instance;
  if (!is_main_thread()) panic("WebKitWindows::create must run on the main thread");

  auto* impl = new Impl();  // lives as long as the process
  watch_window_scale(impl);
  // The order matters from here: the schemes are registered on the context made by this call.
  make_web_context(impl, config);
  register_schemes(impl);
  connect_context_signals(impl);
  add_page_scripts(impl);
  make_page_settings(impl);

  // The program's own folders; the shell adds the save folder and files it hands to pages.
  for (const auto& d : {paths::capture_temp_dir(), paths::capture_captures_dir(), paths::archive_dir()})
    impl->assets.scope().allow_dir(d);
  // The explicit kind overrides the choice by file name, so a .png in this folder counts as a
  // thumbnail and not as an image, whose size limit is far larger.
  impl->assets.scope().allow_dir(paths::thumbnails_dir(), AssetKind::thumbnail);

  // Set before loop_ready is posted, so that the handler is in place when that event is raised.
  impl->loop.set_callback([impl](const runtime::LoopEvent& e) { impl->on_loop_event(e); });
  // Raised when the loop runs its first queued work.
  runtime::post([impl] { impl->loop.loop_ready(); });

  instance = std::shared_ptr<WebKitWindows>(new WebKitWindows(impl));
  return instance;
}

}  // namespace lv::webview
