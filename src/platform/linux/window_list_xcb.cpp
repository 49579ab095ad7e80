// Other programs' windows through EWMH properties on the snapshot area's XCB connection.
// Requests for all windows are sent before any reply is read, so a list costs a few round
// trips whatever its length. Everything read is foreign input: capped and checked.
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/program_icon.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_props.h"
#include "platform/linux/x_reply.h"
#include "platform/snapshot_services.h"

namespace lv::platform {
namespace {

using x::Connection;
using x::Property;
using x::PropertyAsk;
using x::Reply;

// The atoms that client_ids() and facts() compare against. It is built anew for each call, but the
// names go through the connection's cache, so the round trips (one per name) are paid on first use
// and not again. A name the server did not answer stays XCB_ATOM_NONE.
struct Atoms {
  xcb_atom_t client_list_stacking, client_list, wm_state, net_wm_state, hidden, skip_taskbar,
      window_type, desktop, current_desktop, net_wm_name, utf8_string, frame_extents,
      gtk_frame_extents, net_wm_pid, net_wm_icon, wm_class;
  // Window types that make facts() mark a window as a tool. Docks, the desktop and splash screens
  // count as well as menus and tooltips.
  std::vector<xcb_atom_t> tool_types;
  explicit Atoms(Connection& k) {
    client_list_stacking = k.atom("_NET_CLIENT_LIST_STACKING");
    client_list = k.atom("_NET_CLIENT_LIST");
    wm_state = k.atom("WM_STATE");
    net_wm_state = k.atom("_NET_WM_STATE");
    hidden = k.atom("_NET_WM_STATE_HIDDEN");
    skip_taskbar = k.atom("_NET_WM_STATE_SKIP_TASKBAR");
    window_type = k.atom("_NET_WM_WINDOW_TYPE");
    desktop = k.atom("_NET_WM_DESKTOP");
    current_desktop = k.atom("_NET_CURRENT_DESKTOP");
    net_wm_name = k.atom("_NET_WM_NAME");
    utf8_string = k.atom("UTF8_STRING");
    frame_extents = k.atom("_NET_FRAME_EXTENTS");
    gtk_frame_extents = k.atom("_GTK_FRAME_EXTENTS");
    net_wm_pid = k.atom("_NET_WM_PID");
    net_wm_icon = k.atom("_NET_WM_ICON");
    wm_class = k.atom("WM_CLASS");
    for (const char* t : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                          "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                          "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                          "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
                          "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_WINDOW_TYPE_DOCK",
                          "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH"})
      tool_types.push_back(k.atom(t));
  }
};

// Picks the title through x::name() and converts it by its encoding. An empty _NET_WM_NAME of the
// right type still wins over WM_NAME; nullopt means that neither property was usable text.
std::optional<std::string> title_from(const std::optional<Property>& net_name,
                                      const std::optional<Property>& wm_name, xcb_atom_t utf8) {
  auto t = x::name(net_name, wm_name, utf8);
  if (!t) return std::nullopt;
  if (t->encoding == x::Text::Encoding::Latin1) return latin1_to_utf8(t->bytes);
  return sanitize_utf8(t->bytes);  // COMPOUND_TEXT and others: keep what is valid UTF-8
}

// All the cookies of one window's facts.
// This machine's host name, as programs put it in WM_CLIENT_MACHINE.
const std::string& this_host() {
  // Read once, at the first call, so a host name changed later is not noticed. One byte less than
  // the buffer is offered to gethostname, which leaves a terminating zero even when the name is
  // cut.
  static const std::string name = [] {
    char buf[256] = {};
    return ::gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string();
  }();
  return name;
}

// One window's requests between the two passes of facts(). Each cookie is redeemed once, and res
// holds a real cookie only when has_res is true.
struct Pending {
  xcb_window_t w;
  xcb_get_window_attributes_cookie_t attrs;
  xcb_get_geometry_cookie_t geo;
  xcb_translate_coordinates_cookie_t pos;
  PropertyAsk wm_state, net_state, type, desktop, net_name, wm_name, frame, gtk_frame, net_pid, machine;
  xcb_res_query_client_ids_cookie_t res;
  bool has_res = false;
};

class XcbWindowDirectory : public WindowDirectory {
 public:
  Result<std::vector<ForeignWindow>> stack() override {
    auto k = Connection::shared();
    if (!k) return err("EnumWindows: cannot open the X display (0)");
    Atoms a(*k);
    std::vector<xcb_window_t> ids = client_ids(*k, a);
    // EWMH lists are bottom-to-top; the answer is topmost first.
    std::reverse(ids.begin(), ids.end());
    return facts(*k, a, ids);
  }

  // Root coordinates have meaning only while the pointer is on this connection's screen. When
  // same_screen is false there is no position to give, so the answer is nullopt and not 0,0.
  std::optional<CursorPos> cursor() override {
    auto k = Connection::shared();
    if (!k) return std::nullopt;
    auto p = x::reply(k->c(), xcb_query_pointer_reply, xcb_query_pointer(k->c(), k->root()));
    if (!p || !p->same_screen) return std::nullopt;
    return CursorPos{p->root_x, p->root_y};
  }

  std::optional<ForeignWindow> window(WindowId id) override {
    // X ids are 32 bits wide while WindowId can hold more. Without this check the cast would fold
    // 0x100000001 onto window 1 and answer for the wrong window.
    if (id <= 0 || id > 0xFFFFFFFFll) return std::nullopt;
    auto k = Connection::shared();
    if (!k) return std::nullopt;
    Atoms a(*k);
    auto v = facts(*k, a, {xcb_window_t(id)});
    // facts() leaves out a window that has vanished, so an empty list here means the id no longer
    // names one.
    if (v.empty()) return std::nullopt;
    return v.front();
  }

  // Tries the _NET_WM_ICON images first, and falls back to the older WM_HINTS pixmap when that
  // property is missing, refused for its size, or yields no usable picture.
  std::optional<IconImage> window_icon(WindowId id) override {
    if (id <= 0 || id > 0xFFFFFFFFll) return std::nullopt;
    auto k = Connection::shared();
    if (!k) return std::nullopt;
    auto words = x::net_wm_icon(*k, xcb_window_t(id));
    if (!words.empty())
      if (auto icon = pick_net_wm_icon(words, true)) return icon;
    return hints_icon(*k, xcb_window_t(id));
  }

  std::optional<IconImage> process_icon(std::uint32_t pid) override {
    auto exe = process_image_path(pid);
    return exe ? program_icon(*exe) : std::nullopt;
  }

  // Looks at direct children only, at most 256 of them, and waits for one X-Resource answer per
  // child. A pid is listed once for each child it owns, and children without a known pid are left
  // out.
  std::vector<std::uint32_t> foreign_child_pids(WindowId id) override {
    std::vector<std::uint32_t> out;
    if (id <= 0 || id > 0xFFFFFFFFll) return out;
    auto k = Connection::shared();
    if (!k) return out;
    auto tree = x::reply(k->c(), xcb_query_tree_reply, xcb_query_tree(k->c(), xcb_window_t(id)));
    if (!tree) return out;
    int n = std::min(xcb_query_tree_children_length(tree.get()), 256);
    xcb_window_t* kids = xcb_query_tree_children(tree.get());
    for (int i = 0; i < n; ++i) {
      std::uint32_t pid = res_pid(*k, kids[i]);
      if (pid) out.push_back(pid);
    }
    return out;
  }

  // Follows the kernel's /proc link to the running executable. It gives nullopt for pid 0, for a
  // process that has ended, and for one whose link this user may not read.
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    if (!pid) return std::nullopt;
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return sanitize_utf8(p.string(), 4096);
  }

  std::optional<std::string> program_description(std::uint32_t pid, WindowId id) override {
    // Desktop entry by WM_CLASS (instance, then class), then by the executable's name.
    std::vector<std::string> candidates;
    if (id > 0 && id <= 0xFFFFFFFFll) {
      if (auto k = Connection::shared()) {
        if (auto wc = x::wm_class(*k, xcb_window_t(id))) {
          for (auto s : {wc->instance, wc->cls}) {
            if (s.empty()) continue;
            // Each name is tried as written and then in lower case, because desktop file names are
            // case-sensitive: a class "Firefox" looks for Firefox.desktop first and
            // firefox.desktop next.
            candidates.push_back(s);
            std::string lower = s;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            candidates.push_back(lower);
          }
        }
      }
    }
    if (auto exe = process_image_path(pid))
      candidates.push_back(std::filesystem::path(*exe).filename().string());
    for (auto& c : candidates) {
      // The names come from other programs, so only a plain file name of reasonable length may
      // become a desktop id. A slash would make it a path.
      if (c.empty() || c.find('/') != std::string::npos || c.size() > 200) continue;
      std::string desktop_id = c + ".desktop";
      GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
      if (!info) continue;
      const char* name = g_app_info_get_display_name(G_APP_INFO(info));
      std::optional<std::string> out;
      // The display name belongs to info, so it has to be copied before the unref below releases
      // the object.
      if (name) out = sanitize_utf8(name, 1024);
      g_object_unref(info);
      if (out) return out;
    }
    return std::nullopt;
  }

 private:
  // Gives the client windows bottom to top, which stack() relies on when it reverses the list. The
  // window manager's own list is used when there is one, even if it is empty.
  std::vector<xcb_window_t> client_ids(Connection& k, const Atoms& a) {
    if (auto managed = x::managed_windows(k)) return *managed;
    // No window manager: the root's children (bottom to top) that carry WM_STATE, or their
    // children one level down when a frame sits between.
    std::vector<xcb_window_t> out;
    auto tree = x::reply(k.c(), xcb_query_tree_reply, xcb_query_tree(k.c(), k.root()));
    if (!tree) return out;
    int n = std::min(xcb_query_tree_children_length(tree.get()), 4096);
    xcb_window_t* kids = xcb_query_tree_children(tree.get());
    std::vector<PropertyAsk> asks;
    // All the WM_STATE requests go out before the first answer is read, so this level costs about
    // one round trip. The search one level down waits for each answer, but runs only for children
    // that lack WM_STATE.
    for (int i = 0; i < n; ++i) asks.push_back(x::ask_property(k, kids[i], a.wm_state, a.wm_state, 2));
    for (int i = 0; i < n; ++i) {
      if (x::take_property(k, asks[std::size_t(i)])) {
        out.push_back(kids[i]);
        continue;
      }
      auto sub = x::reply(k.c(), xcb_query_tree_reply, xcb_query_tree(k.c(), kids[i]));
      bool found = false;
      if (sub) {
        int m = std::min(xcb_query_tree_children_length(sub.get()), 64);
        xcb_window_t* sk = xcb_query_tree_children(sub.get());
        // The first grandchild with WM_STATE is taken as the client and ends the search, so one
        // frame contributes one window.
        for (int j = 0; j < m && !found; ++j)
          if (x::property(k, sk[j], a.wm_state, a.wm_state, 2)) {
            out.push_back(sk[j]);
            found = true;
          }
      }
      // Nobody manages windows at all: a top-level window is its own client (the filters
      // still drop unmapped and override-redirect ones).
      if (!found) out.push_back(kids[i]);
    }
    return out;
  }

  // The ICCCM icon: WM_HINTS icon_pixmap (24/32-bit; a monochrome icon gives none) with
  // its icon_mask as transparency.
  static std::optional<IconImage> hints_icon(Connection& k, xcb_window_t w) {
    auto hints = x::property(k, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 9);
    // WM_HINTS is an array of 32-bit fields: flags at 0, icon_pixmap at 3 and icon_mask at 7.
    // Eight words are therefore the least that can be indexed below; the ninth, the window group,
    // is not needed.
    if (!hints || hints->format != 32 || hints->count() < 8) return std::nullopt;
    auto h = hints->words();
    constexpr std::uint32_t kIconPixmapHint = 1u << 2, kIconMaskHint = 1u << 5;
    if (!(h[0] & kIconPixmapHint) || h[3] == 0) return std::nullopt;
    xcb_pixmap_t pix = h[3], mask = (h[0] & kIconMaskHint) ? h[7] : 0;
    auto geo = x::reply(k.c(), xcb_get_geometry_reply, xcb_get_geometry(k.c(), pix));
    // The size is checked before the image is requested, which bounds the reply: 256 x 256 pixels
    // of 4 bytes are 262144 bytes.
    if (!geo || geo->width < 1 || geo->height < 1 || geo->width > 256 || geo->height > 256) return std::nullopt;
    if (geo->depth != 24 && geo->depth != 32) return std::nullopt;
    std::uint32_t iw = geo->width, ih = geo->height;
    auto img = x::reply(k.c(), xcb_get_image_reply,
                        xcb_get_image(k.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, pix, 0, 0, std::uint16_t(iw), std::uint16_t(ih), ~0u));
    // The conversion below reads four bytes per pixel, so a shorter reply is refused. That also
    // turns away a server that packs 24-bit pixels into three bytes.
    if (!img || xcb_get_image_data_length(img.get()) < int(iw * ih * 4)) return std::nullopt;
    IconImage out;
    out.width = iw;
    out.height = ih;
    out.rgba.resize(std::size_t(iw) * ih * 4);
    bgrx_rows_to_rgba(xcb_get_image_data(img.get()), std::size_t(iw) * 4, iw, ih, out.rgba.data(),
                      std::size_t(iw) * 4);
    // From here on the picture itself is good. Any trouble with the mask returns the icon as
    // converted and does not throw it away.
    if (!mask) return out;
    auto mgeo = x::reply(k.c(), xcb_get_geometry_reply, xcb_get_geometry(k.c(), mask));
    if (!mgeo || mgeo->depth != 1 || mgeo->width < iw || mgeo->height < ih) return out;
    auto m = x::reply(k.c(), xcb_get_image_reply,
                      xcb_get_image(k.c(), XCB_IMAGE_FORMAT_XY_PIXMAP, mask, 0, 0, std::uint16_t(iw), std::uint16_t(ih), 1u));
    if (!m) return out;
    const xcb_setup_t* setup = xcb_get_setup(k.c());
    std::size_t pad = setup->bitmap_format_scanline_pad ? setup->bitmap_format_scanline_pad : 32;
    // Mask rows are padded to the server's scanline unit. With a width of 33 and a pad of 32, (33
    // + 31) / 32 * 32 gives 64 bits, so a row takes 8 bytes.
    std::size_t stride = (iw + pad - 1) / pad * pad / 8;
    bool lsb = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const std::uint8_t* bits = xcb_get_image_data(m.get());
    int len = xcb_get_image_data_length(m.get());
    if (len < 0 || std::size_t(len) < stride * ih) return out;
    for (std::uint32_t y = 0; y < ih; ++y)
      for (std::uint32_t x = 0; x < iw; ++x) {
        std::uint8_t byte = bits[y * stride + x / 8];
        // The server's bit order decides which end of the byte is the leftmost pixel. For x = 10
        // the byte is number 1 of the row, and the bit is 2 when the lowest comes first, or 7 - 2
        // = 5 otherwise.
        bool set = lsb ? (byte >> (x % 8)) & 1 : (byte >> (7 - x % 8)) & 1;
        out.rgba[(std::size_t(y) * iw + x) * 4 + 3] = set ? 255 : 0;
      }
    return out;
  }

  // Asks the X server which local process owns the window and waits for the answer. 0 stands for
  // unknown: no X-Resource extension, no reply, or no pid in it. facts() sends the same request
  // itself so that it can be batched.
  static std::uint32_t res_pid(Connection& k, xcb_window_t w) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(k.c(), &xcb_res_id);
    if (!ext || !ext->present) return 0;
    xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto r = x::reply(k.c(), xcb_res_query_client_ids_reply, xcb_res_query_client_ids(k.c(), 1, &spec));
    return r ? pid_of(r.get()) : 0;
  }

  static std::uint32_t pid_of(xcb_res_query_client_ids_reply_t* r) {
    for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem;
         xcb_res_client_id_value_next(&it)) {
      if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
      // An entry may carry the pid mask and yet no value, and reading it would go past the data.
      if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
      return *xcb_res_client_id_value_value(it.data);
    }
    return 0;
  }

  // Works in two passes: the first sends every request for every window, the second collects the
  // replies in the same order and builds the records. The result keeps the order of ids but may be
  // shorter, since vanished windows are dropped.
  std::vector<ForeignWindow> facts(Connection& k, const Atoms& a,
                                   const std::vector<xcb_window_t>& ids) {
    std::vector<ForeignWindow> out;
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(k.c(), &xcb_res_id);
    // Checked before any X-Resource request is sent, because XCB shuts the whole connection down
    // when a request uses an extension the server lacks.
    bool has_res = res && res->present;
    auto cur_cookie = x::ask_property(k, k.root(), a.current_desktop, XCB_ATOM_CARDINAL, 1);
    std::vector<Pending> pend;
    pend.reserve(ids.size());
    for (xcb_window_t w : ids) {
      Pending p{};
      p.w = w;
      p.attrs = xcb_get_window_attributes(k.c(), w);
      p.geo = xcb_get_geometry(k.c(), w);
      // Translating the window's own 0,0 gives its client area in root coordinates, however many
      // frames it sits in. The x and y of the geometry reply are relative to the parent, so only
      // its width and height are used.
      p.pos = xcb_translate_coordinates(k.c(), w, k.root(), 0, 0);
      p.wm_state = x::ask_property(k, w, a.wm_state, a.wm_state, 2);
      p.net_state = x::ask_property(k, w, a.net_wm_state, XCB_ATOM_ATOM, x::kAtomListWords);
      p.type = x::ask_property(k, w, a.window_type, XCB_ATOM_ATOM, x::kAtomListWords);
      p.desktop = x::ask_property(k, w, a.desktop, XCB_ATOM_CARDINAL, 1);
      p.net_name = x::ask_property(k, w, a.net_wm_name, a.utf8_string, x::kNameWords);
      // WM_NAME may be STRING, COMPOUND_TEXT or something else, so any type is accepted here and
      // title_from() sorts them out later.
      p.wm_name = x::ask_property(k, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, x::kNameWords);
      p.frame = x::ask_property(k, w, a.frame_extents, XCB_ATOM_CARDINAL, 4);
      p.gtk_frame = x::ask_property(k, w, a.gtk_frame_extents, XCB_ATOM_CARDINAL, 4);
      p.net_pid = x::ask_property(k, w, a.net_wm_pid, XCB_ATOM_CARDINAL, 1);
      p.machine = x::ask_property(k, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, x::kMachineWords);
      if (has_res) {
        xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        p.res = xcb_res_query_client_ids(k.c(), 1, &spec);
        p.has_res = true;
      }
      pend.push_back(p);
    }
    const std::optional<std::uint32_t> current = x::first_word(x::take_property(k, cur_cookie));

    for (auto& p : pend) {
      // Every reply is collected, even for a vanished window, so none is left queued.
      auto attrs = x::reply(k.c(), xcb_get_window_attributes_reply, p.attrs);
      auto geo = x::reply(k.c(), xcb_get_geometry_reply, p.geo);
      auto pos = x::reply(k.c(), xcb_translate_coordinates_reply, p.pos);
      auto wm_state = x::take_property(k, p.wm_state);
      auto net_state = x::take_property(k, p.net_state);
      auto type = x::take_property(k, p.type);
      auto desktop = x::take_property(k, p.desktop);
      auto net_name = x::take_property(k, p.net_name);
      auto wm_name = x::take_property(k, p.wm_name);
      auto frame = x::take_property(k, p.frame);
      auto gtk_frame = x::take_property(k, p.gtk_frame);
      auto net_pid = x::take_property(k, p.net_pid);
      auto machine = x::take_property(k, p.machine);
      std::uint32_t pid = 0;
      if (p.has_res) {
        auto r = x::reply(k.c(), xcb_res_query_client_ids_reply, p.res);
        if (r) pid = pid_of(r.get());
      }
      // Without these three replies there is no state or position to report. The properties are
      // optional, and a missing one just leaves its field at the default.
      if (!attrs || !geo || !pos) continue;  // gone mid-request

      ForeignWindow f;
      f.id = WindowId(p.w);
      f.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      f.override_redirect = attrs->override_redirect != 0;
      // State 3 is IconicState in ICCCM. A missing WM_STATE compares unequal and leaves the flag
      // alone; _NET_WM_STATE_HIDDEN below can set it too.
      if (x::first_word(wm_state) == 3u) f.minimized = true;
      for (auto s : x::words(net_state)) {
        if (s == a.hidden) f.minimized = true;
        if (s == a.skip_taskbar) f.tool = true;
      }
      for (auto t : x::words(type))
        if (std::find(a.tool_types.begin(), a.tool_types.end(), t) != a.tool_types.end()) f.tool = true;
      // 0xFFFFFFFF means "on all desktops" in EWMH. With desktop 1 current, a window on 1 or on
      // 0xFFFFFFFF gives false and one on 2 gives true; if either number is unknown the field is
      // not touched.
      if (auto d = x::first_word(desktop); current && d) f.other_desktop = *d != 0xFFFFFFFFu && *d != *current;
      if (machine && machine->format == 8) f.client_machine = latin1_to_utf8(machine->text());
      // _NET_WM_PID is a number the client wrote itself and counts on the client's own machine, so
      // both pids are passed on together with the two host names.
      f.pid = window_pid(pid, x::first_word(net_pid), f.client_machine, this_host());
      f.title = title_from(net_name, wm_name, a.utf8_string);
      const x::Extents fe = x::extents(frame), ge = x::extents(gtk_frame);
      std::int64_t cx = pos->dst_x, cy = pos->dst_y, cw = geo->width, ch = geo->height;
      auto clamp32 = [](std::int64_t v) {
        return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
      };
      // The frame extents are added outside the client area. A client at 100,130 of 800 x 600 with
      // borders left 2, right 2, top 30, bottom 2 gives 98,100 to 902,732.
      f.frame = {clamp32(cx - fe.left), clamp32(cy - fe.top), clamp32(cx + cw + fe.right),
                 clamp32(cy + ch + fe.bottom)};
      // GTK extents are the invisible shadow that a client draws inside its own window, so they
      // are taken off again. A window at 50,50 of 852 x 652 with 26 on each side and no frame
      // gives 76,76 to 876,676.
      f.visible_frame = {clamp32(cx - fe.left + ge.left), clamp32(cy - fe.top + ge.top),
                         clamp32(cx + cw + fe.right - ge.right), clamp32(cy + ch + fe.bottom - ge.bottom)};
      out.push_back(std::move(f));
    }
    return out;
  }
};

}  // namespace

// The directory holds no connection of its own. Its methods fetch the shared one per call, so a
// broken connection is replaced at the next call.
std::shared_ptr<WindowDirectory> make_xcb_window_directory() {
  return std::make_shared<XcbWindowDirectory>();
}

}  // namespace lv::platform
