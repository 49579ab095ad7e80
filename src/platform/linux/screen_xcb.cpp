// Screen copies over the copier's own XCB connection, monitors over the snapshot area's shared
// one.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/pixel_buffer.h"
#include "core/result.h"
#include "core/task_runtime.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_reply.h"
#include "platform/snapshot_services.h"

namespace lv::platform {
namespace {

using x::Connection;

// A System V segment attached to us and to the X server; released on every path, and gone
// with the process however it ends.
class ShmSegment {
 public:
  ShmSegment(xcb_connection_t* c, std::size_t size) : c_(c) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) {
      error_ = std::string("shmget: ") + std::strerror(errno);
      return;
    }
    void* p = shmat(id_, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
      error_ = std::string("shmat: ") + std::strerror(errno);
      return;
    }
    addr_ = static_cast<std::uint8_t*>(p);
    // Marked for removal at once, before the round trip of the server's attach (Linux lets
    // the server attach it still): a process that ends in between, as one may while a
    // worker makes the next segment, leaves nothing behind.
    shmctl(id_, IPC_RMID, nullptr);
    removed_ = true;
    seg_ = xcb_generate_id(c_);
    if (x::Error e = x::request_error(c_, xcb_shm_attach_checked(c_, seg_, id_, 0))) {
      error_ = "XShmAttach " + x::error_text(e);
      return;
    }
    attached_ = true;
  }
  ~ShmSegment() {
    if (attached_) {
      xcb_shm_detach(c_, seg_);
      xcb_flush(c_);
    }
    if (addr_) shmdt(addr_);
    if (id_ >= 0 && !removed_) shmctl(id_, IPC_RMID, nullptr);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  bool ok() const { return attached_; }
  const std::string& error() const { return error_; }
  xcb_shm_seg_t seg() const { return seg_; }
  const std::uint8_t* data() const { return addr_; }
  std::uint8_t* data() { return addr_; }

 private:
  xcb_connection_t* c_;
  int id_ = -1;
  std::uint8_t* addr_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
  bool attached_ = false;
  bool removed_ = false;
  std::string error_;
};

struct PixelFormat {
  bool ok = false;
  bool msb_first = false;
  std::string error;
};

PixelFormat root_format(Connection& k) {
  PixelFormat f;
  const xcb_setup_t* setup = xcb_get_setup(k.c());
  std::uint8_t depth = k.screen()->root_depth;
  if (depth != 24 && depth != 32) {
    f.error = "unsupported screen depth " + std::to_string(int(depth));
    return f;
  }
  bool bpp32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) bpp32 = it.data->bits_per_pixel == 32;
  if (!bpp32) {
    f.error = "unsupported pixel format (depth " + std::to_string(int(depth)) + ")";
    return f;
  }
  // The root visual must be 8-8-8 with red on top.
  for (auto d = xcb_screen_allowed_depths_iterator(k.screen()); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != k.screen()->root_visual) continue;
      if (v.data->red_mask != 0xff0000u || v.data->green_mask != 0xff00u ||
          v.data->blue_mask != 0xffu) {
        f.error = "unsupported visual masks";
        return f;
      }
    }
  }
  f.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  f.ok = true;
  return f;
}

// Converts the rows (`dst` may be `src`: in place); true when any pixel has a colour.
bool convert_band(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, bool msb,
                  std::uint8_t* dst, std::size_t dst_stride) {
  std::size_t src_stride = std::size_t(w) * 4;
  if (!msb) return bgrx_rows_to_rgba(src, src_stride, w, h, dst, dst_stride);
  bool lit = false;
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t i = 0; i < w; ++i) {
      const std::uint8_t* s = src + std::size_t(r) * src_stride + std::size_t(i) * 4;  // X R G B
      std::uint8_t* d = dst + std::size_t(r) * dst_stride + std::size_t(i) * 4;
      const std::uint8_t red = s[1], green = s[2], blue = s[3];  // read before `d` overwrites them
      d[0] = red;
      d[1] = green;
      d[2] = blue;
      d[3] = 255;
      lit = lit || red || green || blue;
    }
  return lit;
}

// A whole screen is tens of megabytes: its rows are converted in bands on a few cores of
// the worker pool (a copy waits on memory more than on one core). In place, a pass moves half
// the memory and one core keeps up up to about a 1920 x 1080 screen (waking helpers on a busy
// machine was measured to cost more than they gave there). True when any pixel has a colour.
bool convert_rows(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, bool msb,
                  std::uint8_t* dst, std::size_t dst_stride) {
  const std::size_t core_pixels = src == dst ? 1u << 21 : 1u << 19;  // a core's share at least
  constexpr std::size_t kBandPixels = 1u << 18;
  const std::size_t share = std::min<std::size_t>({usable_cores(), 4, std::size_t(w) * h / core_pixels});
  if (share <= 1) return convert_band(src, w, h, msb, dst, dst_stride);
  std::atomic<bool> lit{false};
  const std::uint32_t per = std::max<std::uint32_t>(1, std::uint32_t(kBandPixels / w));
  const std::uint32_t bands = (h + per - 1) / per;
  parallel_for(bands, share - 1, [&](std::size_t b) {
    const std::uint32_t r0 = std::uint32_t(b) * per, rows = std::min(per, h - r0);
    if (convert_band(src + std::size_t(r0) * w * 4, w, rows, msb, dst + std::size_t(r0) * dst_stride, dst_stride))
      lit.store(true, std::memory_order_relaxed);
  });
  return lit.load();
}

// Opaque black over every pixel of a w x h image outside the `iw` x `ih` rectangle at (ix, iy):
// the part of a copy that lies off the screen.
void blacken_outside(std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, std::uint32_t ix, std::uint32_t iy,
                     std::uint32_t iw, std::uint32_t ih) {
  const std::size_t stride = std::size_t(w) * 4;
  auto black = [](std::uint8_t* p, std::size_t pixels) {
    static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(p + i * 4, kBlack, 4);
  };
  if (iw == 0 || ih == 0) return black(rgba, std::size_t(w) * h);
  black(rgba, std::size_t(iy) * w);  // the rows above
  for (std::uint32_t r = iy; r < iy + ih; ++r) {
    std::uint8_t* row = rgba + std::size_t(r) * stride;
    black(row, ix);
    black(row + std::size_t(ix + iw) * 4, w - ix - iw);
  }
  black(rgba + std::size_t(iy + ih) * stride, std::size_t(h - iy - ih) * w);  // and below
}

// A copy into a segment is asked for in bands of rows, all at once: the server copies one
// band while the band before it is converted here, instead of the conversion starting only
// after the whole copy (on a quiet machine the conversion of a screen costs about as much as
// the server's copy of it).
struct ShmBand {
  xcb_shm_get_image_cookie_t cookie;
  std::uint32_t row = 0, rows = 0;
};

std::vector<ShmBand> ask_in_bands(Connection& k, xcb_shm_seg_t seg, std::int16_t x, std::int16_t y,
                                  std::uint16_t w, std::uint16_t h) {
  // About a megabyte a band, and at most 16 bands: the requests' own cost stays small.
  const std::size_t row_bytes = std::size_t(w) * 4;
  const std::size_t band_bytes = std::max<std::size_t>(1u << 20, row_bytes * h / 16);
  const auto per = std::uint32_t(std::clamp<std::size_t>(band_bytes / row_bytes, 1, h));
  std::vector<ShmBand> out;
  for (std::uint32_t row = 0; row < h; row += per) {
    const std::uint32_t rows = std::min<std::uint32_t>(per, h - row);
    out.push_back({xcb_shm_get_image(k.c(), k.root(), x, std::int16_t(y + std::int32_t(row)), w, std::uint16_t(rows),
                                     ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, std::uint32_t(row * row_bytes)),
                   row, rows});
  }
  return out;
}

void discard_bands(Connection& k, std::vector<ShmBand>& bands) {
  for (auto& b : bands) xcb_discard_reply(k.c(), b.cookie.sequence);
  bands.clear();
}

// Converts each band of `src` (w pixels a row) as its reply comes; true when any pixel has a
// colour. After a failed band, the rest are not waited for.
Result<bool> take_bands(Connection& k, std::vector<ShmBand>& bands, const std::uint8_t* src, std::uint32_t w,
                        bool msb, std::uint8_t* dst, std::size_t dst_stride) {
  bool lit = false;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const ShmBand& b = bands[i];
    auto img = x::reply(k.c(), xcb_shm_get_image_reply, b.cookie);
    std::string error;
    if (!img) {
      error = "BitBlt: XShmGetImage " + img.error_text();
    } else if (img->size < std::size_t(w) * b.rows * 4) {
      error = "GetDIBits returned 0 scan lines";
    }
    if (!error.empty()) {
      for (std::size_t j = i + 1; j < bands.size(); ++j) xcb_discard_reply(k.c(), bands[j].cookie.sequence);
      bands.clear();
      return err(std::move(error));
    }
    if (convert_rows(src + std::size_t(b.row) * w * 4, w, b.rows, msb, dst + std::size_t(b.row) * dst_stride,
                     dst_stride))
      lit = true;
  }
  bands.clear();
  return lit;
}

// Copies of (nearly) the whole screen are written by the server straight into the buffer
// they hand out, and converted there: each segment of this pool is the memory of at most one
// buffer, and comes back here when the buffer is freed. A segment new to both sides faults
// in page by page on the server's first copy into it and on our first pass over it (that
// costs many times the copy), so no copy takes a new one: the pool makes its next one, and
// has the server copy the screen into it once, on a worker after a copy; a freed buffer's
// segment comes back already faulted in. While none is ready, copies take the kept segment
// and a buffer of their own, as before. Two segments serve a held snapshot and the next one.
class SegmentPool : public std::enable_shared_from_this<SegmentPool> {
 public:
  struct Seg {
    std::shared_ptr<Connection> conn;  // first: outlives the segment attached on it
    std::unique_ptr<ShmSegment> shm;
    std::size_t size = 0;
  };
  using SegPtr = std::shared_ptr<Seg>;
  static constexpr std::size_t kSegments = 2;  // handed out and free, at most

  // A free segment of `size` bytes attached on `k`, faulted in; null when none is.
  SegPtr take(const std::shared_ptr<Connection>& k, std::size_t size) {
    std::vector<SegPtr> stale;  // released outside the lock
    std::lock_guard<std::mutex> l(m_);
    for (auto it = free_.begin(); it != free_.end();) {
      if ((*it)->conn != k || (*it)->size != size || k->broken()) {
        stale.push_back(std::move(*it));
        it = free_.erase(it);
      } else {
        ++it;
      }
    }
    if (free_.empty()) return nullptr;
    SegPtr s = std::move(free_.back());  // the last one freed: the warmest
    free_.pop_back();
    ++out_;
    return s;
  }

  // Back from a freed buffer or a copy that did not use it; `keep` false: from a copy that
  // failed, and it goes.
  void put(SegPtr s, bool keep = true) {
    {
      std::lock_guard<std::mutex> l(m_);
      --out_;
      if (keep && out_ + free_.size() < kSegments && !s->conn->broken()) free_.push_back(std::move(s));
    }
    s.reset();  // one too many: detached outside the lock
  }

  // After a copy of the screen's size: when none is free, none is being made and fewer than
  // kSegments are out, the next one is made on a worker and the `w` x `h` root copied into
  // it, which faults it in for the server; then it is faulted in on our side.
  void prepare(const std::shared_ptr<Connection>& k, std::uint16_t w, std::uint16_t h) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (making_ || unusable_ || !free_.empty() || out_ >= kSegments) return;
      making_ = true;
    }
    auto done = [](SegmentPool& pool, SegPtr s, bool attached) {
      std::lock_guard<std::mutex> l(pool.m_);
      if (s) pool.free_.push_back(std::move(s));
      // A server that refuses the segments refuses them every time: the kept one serves.
      if (!attached) pool.unusable_ = true;
      pool.making_ = false;
    };
    try {
      tasks().blocking().post([self = shared_from_this(), k, w, h, done] {
        SegPtr s;
        bool attached = false;
        try {
          s = make(k, std::size_t(w) * h * 4);
          attached = s != nullptr;
          if (s && !fill(*k, *s, w, h)) s.reset();
        } catch (...) {
          s.reset();
        }
        done(*self, std::move(s), attached);
      });
    } catch (...) {
      done(*this, nullptr, true);
    }
  }

  // The buffer a copy in `s` (taken from this pool) is handed out as: freed, it gives the
  // segment back to the pool (once the pool is gone, the segment goes).
  PixelBytes lend(SegPtr s, std::size_t n) {
    std::uint8_t* p = s->shm->data();
    return lent_pixel_bytes(p, n, [pool = weak_from_this(), s]() mutable {
      if (auto keep = pool.lock()) keep->put(std::move(s));
    });
  }

 private:
  static SegPtr make(const std::shared_ptr<Connection>& k, std::size_t size) {
    auto s = std::make_shared<Seg>();
    s->conn = k;
    s->shm = std::make_unique<ShmSegment>(k->c(), size);
    s->size = size;
    if (!s->shm->ok()) return nullptr;
    return s;
  }
  // In bands, each asked for once the last one came back: the server serves one request of
  // this connection at a time, and a copy asked for meanwhile waits for one band only, not
  // for the faults of the whole segment.
  static bool fill(Connection& k, Seg& s, std::uint16_t w, std::uint16_t h) {
    constexpr std::uint16_t kBands = 8;
    const std::uint16_t per = std::uint16_t(std::max(1, (h + kBands - 1) / kBands));
    for (std::uint16_t y = 0; y < h; y = std::uint16_t(y + std::min<int>(per, h - y))) {
      const auto rows = std::uint16_t(std::min<int>(per, h - y));
      auto img = x::reply(k.c(), xcb_shm_get_image_reply,
                          xcb_shm_get_image(k.c(), k.root(), 0, std::int16_t(y), w, rows, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                            s.shm->seg(), std::uint32_t(std::size_t(y) * w * 4)));
      if (!img) return false;
    }
    // Our side's page tables: a read of every page (asking the kernel to populate them was
    // seen to leave the first pass over them as slow as before).
    const volatile std::uint8_t* p = s.shm->data();
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < s.size; i += 4096) sum = std::uint8_t(sum + p[i]);
    (void)sum;
    return true;
  }

  std::mutex m_;
  std::vector<SegPtr> free_;
  std::size_t out_ = 0;
  bool making_ = false;
  bool unusable_ = false;
};

// The part of the w x h rectangle at (x, y) that lies on a gw x gh root. What lies outside
// the root comes out black, as a copy of off-screen area does elsewhere.
struct OnScreen {
  std::int64_t x0 = 0, y0 = 0;  // its top left on the root
  std::uint32_t w = 0, h = 0;   // both 0 when none of it is on the root
  std::uint32_t ox = 0, oy = 0;  // its top left in the copy
  bool none = false;
  bool clipped = false;  // not the whole rectangle
};

OnScreen on_screen(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint16_t gw,
                   std::uint16_t gh) {
  OnScreen on;
  std::int64_t ix0 = std::max<std::int64_t>(x, 0), iy0 = std::max<std::int64_t>(y, 0);
  std::int64_t ix1 = std::min<std::int64_t>(std::int64_t(x) + w, gw);
  std::int64_t iy1 = std::min<std::int64_t>(std::int64_t(y) + h, gh);
  on.x0 = ix0;
  on.y0 = iy0;
  on.clipped = ix0 != x || iy0 != y || ix1 != std::int64_t(x) + w || iy1 != std::int64_t(y) + h;
  on.none = ix1 <= ix0 || iy1 <= iy0;
  on.w = on.none ? 0u : std::uint32_t(ix1 - ix0);
  on.h = on.none ? 0u : std::uint32_t(iy1 - iy0);
  on.ox = std::uint32_t(std::clamp<std::int64_t>(ix0 - x, 0, w));
  on.oy = std::uint32_t(std::clamp<std::int64_t>(iy0 - y, 0, h));
  return on;
}

// The buffer of `r` (its image's width and height set), made while the server copies and not
// filled first (that costs about as much as the copy): the conversion writes the part on the
// screen and the rest is made black here, so nothing of an earlier buffer (a kept one comes
// back as it was left) shows. Returns where the part on the screen starts.
std::uint8_t* make_target(ScreenCopy& r, std::size_t total, const OnScreen& on) {
  r.image.rgba = unfilled_pixel_bytes(total);
  blacken_outside(r.image.rgba.data(), r.image.width, r.image.height, on.ox, on.oy, on.w, on.h);
  return r.image.rgba.data() + std::size_t(on.oy) * r.image.width * 4 + std::size_t(on.ox) * 4;
}

class XcbScreenCopier : public ScreenCopier {
 public:
  Result<ScreenCopy> copy(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          CopyMethod method) override {
    return copy_impl(x, y, w, h, method, false);
  }
  Result<ScreenCopy> copy_with_backdrop(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    return copy_impl(x, y, w, h, CopyMethod::Auto, true);
  }

 private:
  // The copies' own connection, opened on first use and again once it broke: a whole screen
  // is tens of megabytes of requests and replies, with a server grab around the backdrop's
  // copy, and none of it waits in one request stream with the window lookups of other
  // threads, nor waits for them.
  std::shared_ptr<Connection> connection() {
    std::lock_guard<std::mutex> l(conn_m_);
    if (!conn_ || conn_->broken()) conn_ = Connection::open();
    return conn_;
  }

  // What one copy carries from step to step.
  struct CopyJob {
    std::shared_ptr<Connection> k;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool backdrop = false;  // the backdrop pixmap is to hold the copied pixels too
    PixelFormat fmt;
    std::size_t total = 0;  // bytes of the whole copy
    bool try_shm = false;
    std::unique_lock<std::mutex> lock;  // on shm_m_, taken when needed
    // The copy already asked for with the root's size, in bands, when there is one (empty: none).
    std::vector<ShmBand> early;
    // The pool's segment it went to, which becomes the copy's buffer (none: the kept one).
    SegmentPool::SegPtr lent;
    bool pooled = false;  // of the size the pool's segments serve
    ScreenCopy r;
  };

  Result<ScreenCopy> copy_impl(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, CopyMethod method,
                               bool backdrop) {
    if (w <= 0 || h <= 0) return err("BitBlt: invalid size " + std::to_string(w) + "x" + std::to_string(h));
    CopyJob j;
    j.k = connection();
    j.x = x;
    j.y = y;
    j.w = w;
    j.h = h;
    j.backdrop = backdrop;
    j.lock = std::unique_lock<std::mutex>(shm_m_, std::defer_lock);
    if (!j.k) return err("BitBlt: cannot open the X display");
    j.fmt = root_format(*j.k);
    if (!j.fmt.ok) return err("BitBlt: " + j.fmt.error);
    j.total = std::size_t(w) * std::size_t(h) * 4;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(j.k->c(), &xcb_shm_id);
    j.try_shm = method != CopyMethod::GetImage && shm && shm->present;
    // Runs as the copy returns, on every path.
    std::function<void()> prepare_after;
    struct Finally {
      std::function<void()>& f;
      ~Finally() {
        if (f) f();
      }
    } finally{prepare_after};
    // The copy of the whole rectangle goes to the server with the question of the root's
    // size, in one trip: for a rectangle inside the root (nearly every one) that is all.
    auto geo_cookie = xcb_get_geometry(j.k->c(), j.k->root());
    if (j.try_shm && x >= INT16_MIN && y >= INT16_MIN && x <= INT16_MAX && y <= INT16_MAX && w <= UINT16_MAX &&
        h <= UINT16_MAX)
      ask_whole(j);
    auto geo = x::reply(j.k->c(), xcb_get_geometry_reply, geo_cookie);
    if (!geo) {
      std::string text = "BitBlt: XGetGeometry " + geo.error_text();
      discard_bands(*j.k, j.early);
      if (j.lent) pool_->put(std::move(j.lent), false);
      return err(std::move(text));
    }
    root_bytes_.store(std::size_t(geo->width) * geo->height * 4);
    const OnScreen on = on_screen(x, y, w, h, geo->width, geo->height);
    j.r.image.width = std::uint32_t(w);
    j.r.image.height = std::uint32_t(h);
    if (!j.early.empty() && on.clipped) {
      // Partly outside the root: that request fails or covers too much; the clipped one follows.
      discard_bands(*j.k, j.early);
      j.r.backdrop = 0;  // and what lies outside is not on the server to show
      if (j.lent) pool_->put(std::move(j.lent));  // the request left it as it was: unused
      j.lent.reset();
    }
    j.r.black = true;  // until a converted row says otherwise; what lies outside is black
    if (on.none) {
      make_target(j.r, j.total, on);
      return std::move(j.r);
    }
    if (j.lent) return finish_in_lent(j, geo->width, geo->height);
    if (!on.clipped && j.pooled) {
      // None was ready: after this copy, so that the next one finds one.
      prepare_after = [this, k = j.k, gw = geo->width, gh = geo->height] { pool_->prepare(k, gw, gh); };
    }

    if (j.try_shm) {
      if (!j.lock.owns_lock()) j.lock.lock();
      keep_segment(j.k, std::size_t(on.w) * on.h * 4);
      if (seg_->ok()) return copy_by_kept_segment(j, on);
      std::string why = seg_->error();
      drop_segment();
      if (method == CopyMethod::SharedMemory) return err("BitBlt: " + why);
    } else if (method == CopyMethod::SharedMemory) {
      return err("BitBlt: MIT-SHM not available");
    }
    if (j.lock.owns_lock()) j.lock.unlock();
    return copy_by_get_image(j, on);
  }

  // Asks for the copy of the whole rectangle in bands, under shm_m_ (left held): into a free
  // segment of the pool when the copy is of about the screen's size, else into the kept one.
  // The backdrop's copy, when asked for, is taken beside it under a server grab.
  void ask_whole(CopyJob& j) {
    j.lock.lock();
    // The root's size as last seen (before any: as the server first told it).
    std::size_t screen = root_bytes_.load();
    if (!screen) screen = std::size_t(j.k->screen()->width_in_pixels) * j.k->screen()->height_in_pixels * 4;
    j.pooled = j.total <= screen && j.total > screen / 2;
    if (j.pooled) j.lent = pool_->take(j.k, screen);
    if (!j.lent) keep_segment(j.k, j.total);
    const bool seg_ok = j.lent || seg_->ok();
    const xcb_shm_seg_t into = j.lent ? j.lent->shm->seg() : seg_->seg();
    const auto x = std::int16_t(j.x), y = std::int16_t(j.y);
    const auto w = std::uint16_t(j.w), h = std::uint16_t(j.h);
    const bool both = seg_ok && j.backdrop && keep_backdrop(j.k, w, h);
    // Nobody draws between the two copies: the backdrop holds exactly the copied pixels.
    if (both) xcb_grab_server(j.k->c());
    if (seg_ok) j.early = ask_in_bands(*j.k, into, x, y, w, h);
    if (both) {
      xcb_copy_area(j.k->c(), j.k->root(), backdrop_, backdrop_gc_, x, y, 0, 0, w, h);
      xcb_ungrab_server(j.k->c());
      j.r.backdrop = backdrop_;
    }
    xcb_flush(j.k->c());
  }

  // The whole rectangle went into the pool's segment, which the server fills pixel by pixel:
  // it is converted in place and handed out as the copy's buffer; the pool then makes its
  // next segment for a `gw` x `gh` root.
  Result<ScreenCopy> finish_in_lent(CopyJob& j, std::uint16_t gw, std::uint16_t gh) {
    std::uint8_t* px = j.lent->shm->data();
    auto lit = take_bands(*j.k, j.early, px, std::uint32_t(j.w), j.fmt.msb_first, px, std::size_t(j.w) * 4);
    if (!lit.ok()) {
      pool_->put(std::move(j.lent), false);
      return err(lit.error());
    }
    j.lock.unlock();
    j.r.image.rgba = pool_->lend(j.lent, j.total);
    j.r.black = !*lit;
    pool_->prepare(j.k, gw, gh);
    return std::move(j.r);
  }

  // The part on the screen through the kept segment (usable, and held under shm_m_): the
  // bands already asked for, or else the clipped rectangle's, converted into a buffer of the
  // copy's own.
  Result<ScreenCopy> copy_by_kept_segment(CopyJob& j, const OnScreen& on) {
    ShmSegment& seg = *seg_;
    auto bands = !j.early.empty() ? std::move(j.early)
                                  : ask_in_bands(*j.k, seg.seg(), std::int16_t(on.x0), std::int16_t(on.y0),
                                                 std::uint16_t(on.w), std::uint16_t(on.h));
    xcb_flush(j.k->c());
    std::uint8_t* dst = make_target(j.r, j.total, on);
    auto lit = take_bands(*j.k, bands, seg.data(), on.w, j.fmt.msb_first, dst, std::size_t(j.w) * 4);
    if (!lit.ok()) {
      drop_segment();
      j.r.image = {};
      return err(lit.error());
    }
    j.r.black = !*lit;
    return std::move(j.r);
  }

  // The part on the screen by plain GetImage, in bands so that no single reply grows past
  // the server's limits.
  static Result<ScreenCopy> copy_by_get_image(CopyJob& j, const OnScreen& on) {
    std::uint8_t* dst = make_target(j.r, j.total, on);
    const std::size_t dst_stride = std::size_t(j.w) * 4;
    std::uint32_t band = std::max<std::uint32_t>(1, std::uint32_t((16u << 20) / (std::size_t(on.w) * 4)));
    for (std::uint32_t row = 0; row < on.h; row += band) {
      std::uint32_t rows = std::min(band, on.h - row);
      auto img = x::reply(j.k->c(), xcb_get_image_reply,
                          xcb_get_image(j.k->c(), XCB_IMAGE_FORMAT_Z_PIXMAP, j.k->root(), std::int16_t(on.x0),
                                        std::int16_t(on.y0 + row), std::uint16_t(on.w), std::uint16_t(rows), ~0u));
      if (!img) {
        std::string text = "BitBlt: XGetImage " + img.error_text();
        j.r.image = {};
        return err(std::move(text));
      }
      int len = xcb_get_image_data_length(img.get());
      if (len < 0 || std::size_t(len) < std::size_t(on.w) * rows * 4) {
        j.r.image = {};
        return err("GetDIBits returned 0 scan lines");
      }
      if (convert_rows(xcb_get_image_data(img.get()), on.w, rows, j.fmt.msb_first, dst + std::size_t(row) * dst_stride,
                       dst_stride))
        j.r.black = false;
    }
    return std::move(j.r);
  }

 public:
  bool wait_unmapped(const std::vector<unsigned long>& windows, std::chrono::milliseconds limit) override {
    auto k = connection();
    if (!k) return true;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool all = true;
      for (unsigned long w : windows) all = all && !shows(*k, xcb_window_t(w));
      if (all) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  // Whether the window, or the top-level that holds it (its window manager's frame), is
  // still mapped. A window that is gone shows nothing.
  static bool shows(Connection& k, xcb_window_t w) {
    for (int depth = 0; depth < 16; ++depth) {
      auto tree = x::reply(k.c(), xcb_query_tree_reply, xcb_query_tree(k.c(), w));
      if (!tree) return false;
      if (tree->parent == k.root() || tree->parent == XCB_WINDOW_NONE) break;
      w = tree->parent;
    }
    auto a = x::reply(k.c(), xcb_get_window_attributes_reply, xcb_get_window_attributes(k.c(), w));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // One segment is kept between copies (page faults on a fresh 8-33 MB segment cost more
  // than the copy); it is replaced when smaller than `size` or on another connection, and
  // dropped on any failure. It is marked removed, so it never outlives the process.
  // Called under shm_m_.
  void keep_segment(const std::shared_ptr<Connection>& k, std::size_t size) {
    if (seg_ && seg_conn_ == k.get() && seg_size_ >= size) return;
    seg_.reset();
    seg_ = std::make_unique<ShmSegment>(k->c(), size);
    seg_conn_ = k.get();
    seg_size_ = size;
    seg_keep_ = k;
  }
  void drop_segment() {
    seg_.reset();
    seg_keep_.reset();
    seg_conn_ = nullptr;
    seg_size_ = 0;
  }
  // One pixmap of the root's depth, made again only for another size or connection, and a
  // graphics context that copies the windows on the root too (not only the root's own
  // background). False when the server refuses it (out of memory). Called under shm_m_.
  bool keep_backdrop(const std::shared_ptr<Connection>& k, std::uint16_t w, std::uint16_t h) {
    xcb_connection_t* c = k->c();
    if (backdrop_keep_ == k && backdrop_ && backdrop_w_ == w && backdrop_h_ == h) return true;
    // The old one goes on its own connection (with a connection that ended, it went already).
    if (backdrop_keep_ && backdrop_ && !backdrop_keep_->broken()) xcb_free_pixmap(backdrop_keep_->c(), backdrop_);
    if (backdrop_keep_ != k) backdrop_gc_ = 0;
    backdrop_keep_ = k;
    backdrop_ = xcb_generate_id(c);
    if (x::request_error(c, xcb_create_pixmap_checked(c, k->screen()->root_depth, backdrop_, k->root(), w, h))) {
      backdrop_ = 0;
      return false;
    }
    if (!backdrop_gc_) {
      backdrop_gc_ = xcb_generate_id(c);
      const std::uint32_t mode = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
      xcb_create_gc(c, backdrop_gc_, k->root(), XCB_GC_SUBWINDOW_MODE, &mode);
    }
    backdrop_w_ = w;
    backdrop_h_ = h;
    return true;
  }
  std::mutex conn_m_;
  std::shared_ptr<Connection> conn_;
  // Held, so that the connection the pixmap lives on stays the one named here.
  std::shared_ptr<Connection> backdrop_keep_;
  xcb_pixmap_t backdrop_ = 0;
  xcb_gcontext_t backdrop_gc_ = 0;
  std::uint16_t backdrop_w_ = 0, backdrop_h_ = 0;
  std::mutex shm_m_;
  std::atomic<std::size_t> root_bytes_{0};
  std::shared_ptr<SegmentPool> pool_ = std::make_shared<SegmentPool>();
  std::shared_ptr<Connection> seg_keep_;
  std::unique_ptr<ShmSegment> seg_;  // declared after: destroyed before the connection it names
  const Connection* seg_conn_ = nullptr;
  std::size_t seg_size_ = 0;
};

class XcbDisplayInfo : public DisplayInfo {
 public:
  explicit XcbDisplayInfo(Need<ScaleSource> scale) : scale_(std::move(scale)) {}
  Result<std::vector<Monitor>> monitors() override {
    std::vector<Monitor> out;
    auto k = Connection::shared();
    if (!k) return err("cannot open the X display");
    double scale = scale_->window_scale();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(k->c(), &xcb_randr_id);
    if (ext && ext->present) {
      auto ver = x::reply(k->c(), xcb_randr_query_version_reply, xcb_randr_query_version(k->c(), 1, 5));
      if (ver && (ver->major_version > 1 || (ver->major_version == 1 && ver->minor_version >= 5))) {
        auto mons = x::reply(k->c(), xcb_randr_get_monitors_reply, xcb_randr_get_monitors(k->c(), k->root(), 1));
        if (!mons) return err("RRGetMonitors " + mons.error_text());
        for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t* m = it.data;
          if (m->width == 0 || m->height == 0) continue;
          Monitor mon;
          mon.x = m->x;
          mon.y = m->y;
          mon.width = m->width;
          mon.height = m->height;
          mon.scale = scale;
          mon.primary_hint = m->primary != 0;
          out.push_back(mon);
        }
        return out;
      }
    }
    // No RandR 1.5: the whole root as one monitor.
    auto geo = x::reply(k->c(), xcb_get_geometry_reply, xcb_get_geometry(k->c(), k->root()));
    if (!geo) return err("XGetGeometry failed");
    Monitor mon;
    mon.width = geo->width;
    mon.height = geo->height;
    mon.scale = scale;
    mon.primary_hint = true;
    out.push_back(mon);
    return out;
  }

  ScreenMetrics screen_metrics() override {
    ScreenMetrics m;
    auto k = Connection::shared();
    if (!k) return m;
    auto geo = x::reply(k->c(), xcb_get_geometry_reply, xcb_get_geometry(k->c(), k->root()));
    if (!geo) return m;
    m.width = geo->width;
    m.height = geo->height;
    return m;
  }

 private:
  Need<ScaleSource> scale_;
};

}  // namespace

std::shared_ptr<ScreenCopier> make_xcb_screen_copier() { return std::make_shared<XcbScreenCopier>(); }
std::shared_ptr<DisplayInfo> make_xcb_display_info(Need<ScaleSource> scale) {
  return std::make_shared<XcbDisplayInfo>(std::move(scale));
}

}  // namespace lv::platform
