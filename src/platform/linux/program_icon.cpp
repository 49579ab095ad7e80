/*
 * Turns an executable's path into RGBA pixels in three steps: a scan of the desktop entries yields
 * icon names or a file, these are resolved to a path on disk, and gdk-pixbuf decodes it. A step
 * that finds nothing answers nullopt, which ends the chain. The result, found or not, stays in a
 * mutex-guarded map for the rest of the run, so icons installed later are not seen for an
 * executable already asked about.
 */
#include "platform/linux/program_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace lv::platform {
namespace {

namespace fs = std::filesystem;

// The icon's names (themed) or its file, from the first desktop entry that runs `executable`.
struct Named {
  std::vector<std::string> names;
  std::optional<std::string> file;
};

std::optional<Named> icon_of_entry_for(const std::string& executable) {
  const std::string base = fs::path(executable).filename().string();
  std::optional<Named> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l && !out; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    const char* exe = g_app_info_get_executable(info);
    if (!exe) continue;
    // A command named by its path must be this file; by its name, a file of that name.
    const std::string e = exe;
    // The comparison is textual: for /usr/bin/foo, an entry running "foo" or "/usr/bin/foo"
    // passes, while "/opt/foo" does not.
    if (e.find('/') != std::string::npos ? e != executable : e != base) continue;
    GIcon* icon = g_app_info_get_icon(info);  // owned by the entry
    if (!icon) continue;
    Named n;
    if (G_IS_THEMED_ICON(icon)) {
      for (const char* const* s = g_themed_icon_get_names(G_THEMED_ICON(icon)); s && *s; ++s) n.names.emplace_back(*s);
    } else if (G_IS_FILE_ICON(icon)) {
      if (char* p = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
        n.file = p;
        g_free(p);
      }
    }
    // An entry whose icon gives neither a name nor a local path leaves out empty, so the scan goes
    // on to the next match.
    if (!n.names.empty() || n.file) out = std::move(n);
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

std::optional<std::string> icon_file(const Named& n) {
  if (n.file) return n.file;
  std::vector<std::string> dirs{g_get_user_data_dir()};
  for (const char* const* d = g_get_system_data_dirs(); d && *d; ++d) dirs.emplace_back(*d);
  std::error_code ec;
  for (const auto& name : n.names) {
    // A slash would lead the lookup out of the icon folders; a leading one would replace the whole
    // path when joined.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    // Size outranks folder: a 16 px icon in a system folder wins over a 22 px one in the user's.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
      for (const auto& d : dirs) {
        const std::string s = std::to_string(size);
        fs::path p = fs::path(d) / "icons/hicolor" / (s + "x" + s) / "apps" / (name + ".png");
        if (fs::is_regular_file(p, ec)) return p.string();
      }
    for (const auto& d : dirs)
      for (const char* ext : {".png", ".svg"}) {
        // Within one folder, pixmaps/foo.png is tried before scalable/apps/foo.svg, as the
        // extension is the outer loop.
        for (fs::path p : {fs::path(d) / "icons/hicolor/scalable/apps" / (name + ext), fs::path(d) / "pixmaps" / (name + ext)})
          if (fs::is_regular_file(p, ec)) return p.string();
      }
  }
  return std::nullopt;
}

std::optional<IconImage> load(const std::string& file) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &err);
  if (err) g_error_free(err);
  if (!pb) return std::nullopt;
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  if (w > 256 || h > 256 || w < 1 || h < 1) {
    GdkPixbuf* small = gdk_pixbuf_scale_simple(pb, 32, 32, GDK_INTERP_BILINEAR);
    g_object_unref(pb);
    pb = small;
    if (!pb) return std::nullopt;
    w = h = 32;
  }
  IconImage img;
  img.width = std::uint32_t(w);
  img.height = std::uint32_t(h);
  img.rgba.resize(std::size_t(w) * h * 4);
  const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Source rows may be padded, the output is packed: with w = 5, 3 channels and stride 16,
      // pixel (2, 1) is read at 16 + 6 = 22 and written at (5 + 2) * 4 = 28.
      const guchar* s = px + std::size_t(y) * stride + std::size_t(x) * channels;
      std::uint8_t* d = &img.rgba[(std::size_t(y) * w + x) * 4];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = alpha ? s[3] : 255;
    }
  g_object_unref(pb);
  return img;
}

}  // namespace

std::optional<IconImage> program_icon(const std::string& executable) {
  // Reading every desktop entry takes milliseconds: once per executable and run.
  static std::mutex m;
  static std::map<std::string, std::optional<IconImage>> known;
  {
    std::lock_guard<std::mutex> l(m);
    if (auto it = known.find(executable); it != known.end()) return it->second;
  }
  std::optional<IconImage> out;
  if (auto named = icon_of_entry_for(executable))
    if (auto file = icon_file(*named)) out = load(*file);
  // The lock is not held during the lookup, so two threads may both load the same icon; emplace
  // then keeps the first result.
  std::lock_guard<std::mutex> l(m);
  known.emplace(executable, out);
  return out;
}

}  // namespace lv::platform
