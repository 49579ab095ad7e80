// The recording's frame sources on an XCB connection of their own: MIT-SHM crops of the root
// for a monitor (plain GetImage when shared memory is not usable), the X Composite pixmap of
// a window's top-level frame, the pointer from XFixes drawn in, alpha 255.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/linux/x_connection.h"
#include "platform/linux/x_props.h"
#include "platform/linux/x_reply.h"
#include "platform/recording_capture.h"
#include "platform/snapshot_services.h"

namespace lv::platform {

namespace {

using Kind = SourcePoll::Kind;

// The alpha bytes of two BGRA pixels as one 64-bit word (in memory order, any byte order).
constexpr auto kAlphaOfTwo = std::bit_cast<std::uint64_t>(std::array<std::uint8_t, 8>{0, 0, 0, 255, 0, 0, 0, 255});

// One connection, its pixel buffer and the pointer overlay, shared by both sources.
class XSource : public FrameSource {
 protected:
  // Owns the connection; destructors may still send requests through c_, because members are
  // destroyed only after their bodies have run.
  std::shared_ptr<x::Connection> k_;
  xcb_connection_t* c_ = nullptr;  // k_'s
  xcb_screen_t* screen_ = nullptr;
  // True once the server has answered the XFixes version request; while false, finish_pixels draws
  // no pointer.
  bool xfixes_ = false;
  // Shared memory of the current size (monitor crops and window boxes alike).
  int shm_id_ = -1;
  // Our mapping of the segment, with seg_ as the server's name for the same memory. Both are set
  // together in ensure_shm and cleared together in free_shm.
  std::uint8_t* shm_addr_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
  std::size_t shm_size_ = 0;
  // Starts as "the extension is there" and is cleared for good by the first refusal, so a display
  // where attaching fails pays for the attempt once and not on each frame.
  bool shm_usable_ = false;
  std::vector<std::uint8_t> plain_;  // GetImage copies

  // Returns an empty string on success and the error text otherwise. The sources call it first,
  // since everything else here needs c_ and screen_.
  std::string connect() {
    k_ = x::Connection::open();
    if (!k_) return "cannot open the X display";
    c_ = k_->c();
    screen_ = k_->screen();
    const auto* fx = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (fx && fx->present) {
      // XFixes wants the version negotiated before its other requests, so the cursor image is
      // asked for only when this reply came.
      auto v = x::reply(c_, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c_, 4, 0));
      xfixes_ = bool(v);
    }
    const auto* shm = xcb_get_extension_data(c_, &xcb_shm_id);
    shm_usable_ = shm && shm->present;
    return {};
  }

  // Can be called with nothing allocated and leaves the fields ready for a new segment. read_box
  // waits for each reply, so no copy is still being written when the mapping goes.
  void free_shm() {
    if (seg_) xcb_shm_detach(c_, seg_);
    seg_ = 0;
    if (shm_addr_) shmdt(shm_addr_);
    shm_addr_ = nullptr;
    shm_size_ = 0;
  }

  // Makes the segment hold at least `need` bytes. It only grows: after a 1920 x 1080 crop
  // (8,294,400 bytes) a smaller one reuses the same memory. False means the caller has to use
  // GetImage.
  bool ensure_shm(std::size_t need) {
    if (!shm_usable_) return false;
    if (shm_size_ >= need) return true;
    free_shm();
    shm_id_ = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
    if (shm_id_ < 0) return shm_usable_ = false;
    void* p = shmat(shm_id_, nullptr, 0);
    // shmat reports failure as -1 and not as null. The id already exists by then and must be
    // removed here, or the segment would outlast the process.
    if (p == reinterpret_cast<void*>(-1)) {
      shmctl(shm_id_, IPC_RMID, nullptr);
      return shm_usable_ = false;
    }
    shm_addr_ = static_cast<std::uint8_t*>(p);
    seg_ = xcb_generate_id(c_);
    // The checked attach waits for the server's answer. The removal mark comes after it, so the
    // server has attached by the time the id is marked.
    x::Error e = x::request_error(c_, xcb_shm_attach_checked(c_, seg_, shm_id_, 0));
    shmctl(shm_id_, IPC_RMID, nullptr);  // goes once both sides detach
    if (e) {
      seg_ = 0;
      shmdt(shm_addr_);
      shm_addr_ = nullptr;
      return shm_usable_ = false;
    }
    // Set last, so a size other than 0 means that both sides are attached.
    shm_size_ = need;
    return true;
  }

  // The box of `drawable` as 32-bit pixels; null on an error (in `e`; none when the
  // connection broke).
  std::uint8_t* read_box(xcb_drawable_t d, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                         x::Error& e) {
    // Four bytes a pixel are assumed throughout. The pointer returned belongs to this object, and
    // the next read_box may overwrite or free what it points to.
    const std::size_t need = std::size_t(w) * h * 4;
    if (ensure_shm(need)) {
      auto r = x::reply(c_, xcb_shm_get_image_reply,
                        xcb_shm_get_image(c_, d, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0));
      if (r) return shm_addr_;
      const std::uint8_t code = r.error_code();
      // These four codes speak about the drawable or the box, and plain GetImage would meet them
      // too, so they go to the caller. A lost connection has no error and takes the same way out,
      // leaving `e` empty.
      if (r.error && code != XCB_MATCH && code != XCB_DRAWABLE && code != XCB_WINDOW && code != XCB_PIXMAP) {
        // Shared memory refused for another reason: plain GetImage from now on.
        shm_usable_ = false;
      } else {
        e = std::move(r.error);
        return nullptr;
      }
    }
    auto r = x::reply(c_, xcb_get_image_reply, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d, x, y, w, h, ~0u));
    if (!r) {
      e = std::move(r.error);
      return nullptr;
    }
    const std::uint8_t* data = xcb_get_image_data(r.get());
    const std::size_t len = std::size_t(xcb_get_image_data_length(r.get()));
    // Filled with zeros first and copied up to the smaller length: a short reply leaves black
    // rows, and a long one cannot run past the buffer.
    plain_.assign(need, 0);
    std::memcpy(plain_.data(), data, std::min(len, need));
    return plain_.data();
  }

  // Alpha 255, then the pointer (root position of the box's top-left: ox, oy).
  void finish_pixels(std::uint8_t* px, std::uint32_t w, std::uint32_t h, std::int32_t ox, std::int32_t oy) {
    // Two pixels a step: one word operation instead of a byte store per pixel.
    const std::size_t bytes = std::size_t(w) * h * 4;
    // A picture of 3 x 3 pixels has 36 bytes: four steps cover 32 of them, and the tail loop sets
    // byte 35, the alpha of the last pixel. memcpy keeps the word access valid at any alignment.
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      std::uint64_t two;
      std::memcpy(&two, px + i, 8);
      two |= kAlphaOfTwo;
      std::memcpy(px + i, &two, 8);
    }
    for (; i < bytes; i += 4) px[i + 3] = 255;
    if (!xfixes_) return;
    auto cur = x::reply(c_, xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(c_));
    if (!cur) return;
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cur.get());
    // XFixes reports where the hot spot is, so the image starts xhot and yhot before it. With the
    // pointer at 500, xhot 4 and ox 100, its left column lands on 396 in the box. The result may
    // be negative, and the loops clip each row and column.
    const std::int32_t cx = cur->x - cur->xhot - ox, cy = cur->y - cur->yhot - oy;
    for (std::int32_t j = 0; j < cur->height; ++j) {
      std::int32_t ty = cy + j;
      if (ty < 0 || ty >= std::int32_t(h)) continue;
      for (std::int32_t i = 0; i < cur->width; ++i) {
        std::int32_t tx = cx + i;
        if (tx < 0 || tx >= std::int32_t(w)) continue;
        const std::uint32_t s = argb[std::size_t(j) * cur->width + i];
        const std::uint32_t a = s >> 24;
        if (a == 0) continue;
        std::uint8_t* d = px + (std::size_t(ty) * w + tx) * 4;
        // Premultiplied source over the picture.
        for (int k = 0; k < 3; ++k) {
          std::uint32_t sc = (s >> (8 * k)) & 0xff;
          // The source channel already carries its alpha, so only the picture is weighted. With
          // channel 64, alpha 128 and picture 200 this gives 64 + 200 * 127 / 255 = 163. The min
          // guards against cursors whose channels exceed their alpha.
          d[k] = std::uint8_t(std::min<std::uint32_t>(255, sc + d[k] * (255 - a) / 255));
        }
      }
    }
  }

 public:
  ~XSource() override {
    // Without a connection ensure_shm was never reached, so there is nothing to free.
    if (c_) free_shm();
  }
};

// poll keeps the monitor's place up to date and grab reads the root at that place, so a moved
// monitor is followed from the next poll on.
class MonitorSource : public XSource {
  // The monitors of the server recorded from, asked of it directly; only their places are
  // read, so their scale is the one never published.
  std::shared_ptr<DisplayInfo> display_ = make_xcb_display_info(std::make_shared<WindowScale>());

 public:
  std::string open(std::uint32_t index, MonitorSourceOptions options) {
    if (auto e = connect(); !e.empty()) return e;
    // Has to follow connect, which sets the flag from the extension's presence.
    if (!options.shared_memory) shm_usable_ = false;
    auto mons = display_->monitors();
    if (!mons.ok()) return mons.error();
    if (index >= mons->size()) return "not in the list of " + std::to_string(mons->size()) + " monitors";
    mon_ = (*mons)[index];
    const auto* rr = xcb_get_extension_data(c_, &xcb_randr_id);
    if (rr && rr->present)
      xcb_randr_select_input(c_, screen_->root,
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    // 0 stands for "no RandR" and makes poll ignore event types; extension events are numbered
    // from 64 up, so it cannot be a real base.
    randr_base_ = rr && rr->present ? rr->first_event : 0;
    // The selection has no reply to wait for and would otherwise sit in the output buffer until
    // some later request sends it.
    xcb_flush(c_);
    return {};
  }

  SourcePoll poll() override {
    if (xcb_connection_has_error(c_)) return {Kind::Failed, 0, 0, "X connection lost"};
    // The whole queue is drained first, so a burst of RandR events from one layout change costs a
    // single new listing.
    bool changed = false;
    while (x::Event ev = x::poll_event(c_)) {
      const int type = x::event_type(ev);
      if (randr_base_ && (type == randr_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_base_ + XCB_RANDR_NOTIFY))
        changed = true;
    }
    if (changed) {
      // The output vanished when its monitor is no longer listed by name.
      auto mons = display_->monitors();
      // A listing that fails is not taken for a vanished output: the last known place stays in
      // use.
      if (mons.ok()) {
        auto it = std::find_if(mons->begin(), mons->end(),
                               [&](const Monitor& m) { return m.name == mon_.name; });
        if (it == mons->end()) return {Kind::Closed, 0, 0, {}};
        mon_ = *it;
      }
    }
    return {Kind::Ready, mon_.width, mon_.height, {}};
  }

  SourcePixels grab(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override {
    x::Error e;
    // Crop positions count from the monitor's corner: x = 100 on a monitor at 1920 reads the root
    // from 2020. The same root position tells finish_pixels where the pointer falls.
    const std::int32_t rx = mon_.x + std::int32_t(x), ry = mon_.y + std::int32_t(y);
    std::uint8_t* px =
        read_box(screen_->root, std::int16_t(rx), std::int16_t(ry), std::uint16_t(w), std::uint16_t(h), e);
    // A failed read costs this tick only. If the connection is what broke, the next poll reports
    // Failed.
    if (!px) return {Kind::Skip, nullptr, 0, x::error_text(e)};
    finish_pixels(px, w, h, rx, ry);
    return {Kind::Ready, px, std::size_t(w) * 4, {}};
  }

 private:
  // Position and size in root pixels, as poll last saw them.
  Monitor mon_;
  int randr_base_ = 0;
};

// poll finds the visible box and keeps a pixmap of the top-level's current size, and grab reads
// from that pixmap. A grab therefore relies on the fields left by the poll before it.
class WindowSource : public XSource {
 public:
  // Runs before the base destructor, while the connection is still held. The guards allow for an
  // open that stopped halfway.
  ~WindowSource() override {
    if (c_ && pixmap_) xcb_free_pixmap(c_, pixmap_);
    if (c_ && redirected_) xcb_composite_unredirect_window(c_, top_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (c_) xcb_flush(c_);
  }

  std::string open(std::int64_t window) {
    if (auto e = connect(); !e.empty()) return e;
    client_ = xcb_window_t(window);
    const auto* comp = xcb_get_extension_data(c_, &xcb_composite_id);
    if (!comp || !comp->present) return "XComposite not available";
    auto ver = x::reply(c_, xcb_composite_query_version_reply, xcb_composite_query_version(c_, 0, 4));
    if (!ver) return "XComposite not available";
    // The top-level frame: the child of the root that holds the client.
    xcb_window_t w = client_;
    // Climbs until the parent is the root. A client inside a frame takes two queries; one directly
    // under the root takes one and becomes its own top_. The limit bounds the climb while windows
    // are being reparented.
    for (int depth = 0; depth < 64; ++depth) {
      auto t = x::reply(c_, xcb_query_tree_reply, xcb_query_tree(c_, w));
      if (!t) return t.failure("window " + std::to_string(window));
      if (t->parent == t->root || t->parent == XCB_WINDOW_NONE) break;
      w = t->parent;
    }
    top_ = w;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, top_, XCB_CW_EVENT_MASK, &mask);
    // Both are watched because either can be destroyed without the other, for instance a client
    // whose frame lives on for a moment.
    if (client_ != top_) xcb_change_window_attributes(c_, client_, XCB_CW_EVENT_MASK, &mask);
    // Redirection gives the window off-screen storage that can be named as a pixmap, while the
    // server goes on painting it to the screen. A refusal does not end open; naming the pixmap in
    // poll decides.
    redirected_ =
        !x::request_error(c_, xcb_composite_redirect_window_checked(c_, top_, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    k_->atoms({"_NET_FRAME_EXTENTS", "_GTK_FRAME_EXTENTS"});  // in one trip, before the first frame
    // The first poll fills the box and names the pixmap. Skip is accepted, so a window that is
    // unmapped now can still be opened and recorded later.
    auto p = poll();
    if (p.kind == Kind::Closed || p.kind == Kind::Failed)
      return "window " + std::to_string(window) + ": " + (p.error.empty() ? "gone" : p.error);
    return {};
  }

  SourcePoll poll() override {
    if (xcb_connection_has_error(c_)) return {Kind::Failed, 0, 0, "X connection lost"};
    while (x::Event ev = x::poll_event(c_)) {
      if (x::event_type(ev) == XCB_DESTROY_NOTIFY) {
        auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(ev.get());
        // Remembered in a field because the event is read only once, while later polls must go on
        // answering Closed.
        if (d->window == client_ || d->window == top_) gone_ = true;
      }
    }
    if (gone_) return {Kind::Closed, 0, 0, {}};
    // All three questions are sent before the first answer is awaited, which costs one round trip
    // a tick instead of three.
    auto gt = xcb_get_geometry(c_, top_);
    auto gc = xcb_get_geometry(c_, client_);
    auto tc = xcb_translate_coordinates(c_, client_, screen_->root, 0, 0);
    auto top = x::reply(c_, xcb_get_geometry_reply, gt);
    auto cli = x::reply(c_, xcb_get_geometry_reply, gc);
    auto pos = x::reply(c_, xcb_translate_coordinates_reply, tc);
    const bool bad_window =
        top.error_code() == XCB_WINDOW || cli.error_code() == XCB_WINDOW || pos.error_code() == XCB_WINDOW;
    if (bad_window) return {Kind::Closed, 0, 0, {}};
    // Other failures say nothing certain about the window, so the tick is skipped and the next
    // poll asks again.
    if (!top || !cli || !pos) return {Kind::Skip, 0, 0, {}};
    // The extents are properties that take more round trips, so they are read again only when the
    // client's size changes. The sizes start at 0, which makes the first poll read them.
    if (cli->width != client_w_ || cli->height != client_h_) {
      client_w_ = cli->width;
      client_h_ = cli->height;
      fe_ = x::frame_extents(*k_, client_);
      ge_ = x::gtk_frame_extents(*k_, client_);
    }
    // A named pixmap stays tied to the storage of the size it was named at; after a resize it
    // would go on showing the old picture. A missing pixmap is tried again on each poll.
    if (top->width != pix_w_ || top->height != pix_h_ || !pixmap_) {
      if (pixmap_) xcb_free_pixmap(c_, pixmap_);
      pixmap_ = xcb_generate_id(c_);
      if (x::Error e = x::request_error(c_, xcb_composite_name_window_pixmap_checked(c_, top_, pixmap_))) {
        const bool gone = e->error_code == XCB_WINDOW;
        // The id names nothing after a refusal. Zero keeps it from being freed and makes the next
        // poll try again.
        pixmap_ = 0;
        return {gone ? Kind::Closed : Kind::Skip, 0, 0, {}};  // unmapped or resizing: next tick
      }
      pix_w_ = top->width;
      pix_h_ = top->height;
    }
    // The window_capture_rect box: the client plus the frame extents, less the client-side
    // shadows, placed inside the top-level's pixmap.
    const std::int64_t fl = fe_.left, fr = fe_.right, ft = fe_.top, fb = fe_.bottom;
    const std::int64_t gl = ge_.left, gr = ge_.right, gtop = ge_.top, gb = ge_.bottom;
    // A client of 800 x 600 at (110, 140) with extents 10, 10, 30, 10 (left, right, top, bottom)
    // gives a box of 820 x 640 at (100, 110). A client 852 wide at x = 100 with shadows of 26
    // gives x = 126 and width 800.
    const std::int64_t vx = std::int64_t(pos->dst_x) - fl + gl;
    const std::int64_t vy = std::int64_t(pos->dst_y) - ft + gtop;
    const std::int64_t vw = std::int64_t(client_w_) + fl + fr - gl - gr;
    const std::int64_t vh = std::int64_t(client_h_) + ft + fb - gtop - gb;
    const std::int64_t tx = std::int64_t(top->x) + top->border_width, ty = std::int64_t(top->y) + top->border_width;
    // The corner and then the size are held inside the pixmap, since GetImage fails with BadMatch
    // for a box that reaches outside it. A size of 0 is possible and still reported as Ready.
    ox_ = std::clamp<std::int64_t>(vx - tx, 0, pix_w_);
    oy_ = std::clamp<std::int64_t>(vy - ty, 0, pix_h_);
    // Taken from the clamped corner, so the pointer stays aligned with the pixels really read.
    root_x_ = std::int32_t(tx + ox_);
    root_y_ = std::int32_t(ty + oy_);
    const std::int64_t w = std::clamp<std::int64_t>(vw, 0, pix_w_ - ox_);
    const std::int64_t h = std::clamp<std::int64_t>(vh, 0, pix_h_ - oy_);
    return {Kind::Ready, std::uint32_t(w), std::uint32_t(h), {}};
  }

  SourcePixels grab(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override {
    x::Error e;
    // After a poll that could not name a pixmap this asks for drawable 0; the server's error then
    // turns into Skip.
    std::uint8_t* px = read_box(pixmap_, std::int16_t(ox_ + x), std::int16_t(oy_ + y), std::uint16_t(w),
                                std::uint16_t(h), e);
    if (!px) {
      // BadMatch while the window is being resized only skips the tick.
      const bool gone = e && e->error_code == XCB_WINDOW;
      return {gone ? Kind::Closed : Kind::Skip, nullptr, 0, {}};
    }
    // The pointer is placed by root position alone, so it is drawn over the window's picture even
    // where another window covers it on the screen.
    finish_pixels(px, w, h, root_x_ + std::int32_t(x), root_y_ + std::int32_t(y));
    return {Kind::Ready, px, std::size_t(w) * 4, {}};
  }

 private:
  xcb_window_t client_ = 0, top_ = 0;
  xcb_pixmap_t pixmap_ = 0;
  bool redirected_ = false, gone_ = false;
  std::uint16_t pix_w_ = 0, pix_h_ = 0, client_w_ = 0, client_h_ = 0;
  x::Extents fe_, ge_;
  // The box's top-left inside the pixmap; root_x_ and root_y_ are the same corner on the root.
  std::int64_t ox_ = 0, oy_ = 0;
  std::int32_t root_x_ = 0, root_y_ = 0;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> open_monitor_source(std::uint32_t index, MonitorSourceOptions options) {
  auto s = std::make_unique<MonitorSource>();
  // When open fails, `s` is destroyed on return, and its destructors release whatever open had
  // acquired by then.
  if (auto e = s->open(index, options); !e.empty()) return err(e);
  return std::unique_ptr<FrameSource>(std::move(s));
}

Result<std::unique_ptr<FrameSource>> open_window_source(std::int64_t window) {
  auto s = std::make_unique<WindowSource>();
  if (auto e = s->open(window); !e.empty()) return err(e);
  return std::unique_ptr<FrameSource>(std::move(s));
}

}  // namespace lv::platform
