// Opening through the default handler of the file's content type (GIO), and revealing
// through the file manager's org.freedesktop.FileManager1 ShowItems call. The file itself is
// never run: executables, scripts and desktop entries are refused before any launch. URLs go
// to the default handler of their scheme, else to xdg-open.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/opener.h"

namespace lv::platform {
namespace {

constexpr int kRevealTimeoutMs = 3000;

std::string take_message(GError* gerr, const char* fallback) {
  std::string m = gerr && gerr->message ? gerr->message : fallback;
  if (gerr) g_error_free(gerr);
  return m;
}

bool refused_type(const char* type) {
  static const char* kRefused[] = {
      "application/x-desktop",
      "application/x-executable",
      "application/x-sharedlib",
      "application/x-shellscript",
      "application/x-ms-dos-executable",
      "application/vnd.appimage",
      "application/x-pie-executable",
  };
  for (const char* r : kRefused)
    if (g_content_type_is_a(type, r)) return true;
  return false;
}

class GioOpener : public Opener {
 public:
  StatusOf<OpenError> open(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      return OpenError{OpenError::Kind::NotFound, std::strerror(errno)};
    // A regular file that may be run is never handed on: its "default handler" could run it.
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
      return OpenError{OpenError::Kind::Refused, "refusing to open an executable file"};

    GFile* f = g_file_new_for_path(path.c_str());
    GError* gerr = nullptr;
    GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &gerr);
    if (!info) {
      g_object_unref(f);
      bool missing = gerr && gerr->domain == G_IO_ERROR && gerr->code == G_IO_ERROR_NOT_FOUND;
      return OpenError{missing ? OpenError::Kind::NotFound : OpenError::Kind::Other,
                       take_message(gerr, "cannot read file type")};
    }
    std::string type = g_file_info_get_content_type(info) ? g_file_info_get_content_type(info)
                                                          : "application/octet-stream";
    g_object_unref(info);
    if (refused_type(type.c_str())) {
      g_object_unref(f);
      return OpenError{OpenError::Kind::Refused, "refusing to open " + type};
    }
    GAppInfo* app = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (!app) {
      g_object_unref(f);
      return OpenError{OpenError::Kind::NoHandler, "no application is registered for " + type};
    }
    GList files{f, nullptr, nullptr};
    gboolean ok = g_app_info_launch(app, &files, nullptr, &gerr);
    g_object_unref(app);
    g_object_unref(f);
    if (ok) return {};
    return OpenError{OpenError::Kind::Other, take_message(gerr, "launch failed")};
  }

  Status reveal(const std::string& path) override {
    GError* gerr = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerr);
    if (!bus) {
      int code = gerr ? gerr->code : 0;
      return err(take_message(gerr, "no session bus") + " (" + std::to_string(code) + ")");
    }
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    g_object_unref(f);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr, &gerr);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return Status::success();
    }
    int code = gerr ? gerr->code : 0;
    if (gerr) g_dbus_error_strip_remote_error(gerr);
    return err(take_message(gerr, "ShowItems failed") + " (" + std::to_string(code) + ")");
  }

  Status open_url(const std::string& url) override {
    if (!plain_url(url)) return err("not a plain URL");
    // The handler GIO knows for the URL's scheme gets the URL as its argument; nothing is
    // run for a scheme without one.
    GError* gerr = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &gerr)) return Status::success();
    std::string gio = take_message(gerr, "no handler for the URL");
    // GIO knows handlers only from mimeapps.list and the desktop database; where neither
    // names one, the desktop's own opener chooses (the user's xdg settings, $BROWSER, the
    // system's www-browser). It is started, not waited for: it may run the browser itself.
    gchar* xdg = g_find_program_in_path("xdg-open");
    if (!xdg) return err(gio);
    gchar* argv[] = {xdg, const_cast<gchar*>(url.c_str()), nullptr};
    gboolean started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &gerr);
    g_free(xdg);
    if (started) return Status::success();
    return err(gio + "; xdg-open: " + take_message(gerr, "could not be started"));
  }

  bool can_open_url(const std::string& url) override {
    if (!plain_url(url)) return false;
    char* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return false;
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    if (app) {
      g_object_unref(app);
      return true;
    }
    gchar* xdg = g_find_program_in_path("xdg-open");
    const bool found = xdg != nullptr;
    g_free(xdg);
    return found;
  }

 private:
  // A URL as it travels: printable ASCII without spaces or quotes (anything else is
  // percent-encoded), so that no handler or script reads more than one address from it.
  static bool plain_url(const std::string& url) {
    if (url.empty()) return false;
    for (unsigned char c : url)
      if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '`') return false;
    return true;
  }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<GioOpener>(); }

}  // namespace lv::platform
