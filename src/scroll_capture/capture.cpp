#include "scroll_capture/capture.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/log.h"
#include "scroll_capture/log.h"

namespace lv::scroll {
namespace {

std::uint32_t W(const Frame& f) { return static_cast<std::uint32_t>(std::max(0, f.width)); }
std::uint32_t H(const Frame& f) { return static_cast<std::uint32_t>(std::max(0, f.height)); }

const char* method_name(ScrollMethod m) {
  switch (m) {
    case ScrollMethod::Wheel: return "Wheel";
    case ScrollMethod::PostWheel: return "PostWheel";
    case ScrollMethod::Keys: return "Keys";
  }
  return "";
}

std::string region_text(const std::optional<FrameRect>& r) {
  if (!r) return "None";
  return fmt::format("Some(({}, {}, {}, {}))", r->x, r->y, r->w, r->h);
}

void scroll_step(platform::ScrollDesktop& desk, ScrollMethod m, std::int32_t cx, std::int32_t cy, std::int32_t n) {
  switch (m) {
    case ScrollMethod::Wheel: desk.wheel(n); break;
    case ScrollMethod::PostWheel: desk.post_wheel(cx, cy, n); break;
    case ScrollMethod::Keys: desk.page_down(); break;
  }
}

}  // namespace

std::optional<Frame> grab_window_frame(platform::ScrollDesktop& desk, platform::WindowId window) {
  auto got = desk.grab(window, kGrabTimeout);
  if (!got.ok()) {
    L().warn("[scroll] WGC start 실패: {}", got.error());
    return std::nullopt;
  }
  if (!*got) return std::nullopt;
  auto& g = **got;
  std::uint64_t need = std::uint64_t(g.width) * 4 * g.height;
  // A buffer shorter than its size says ends the collection like a missing frame.
  if (g.width > 0x7fffffffu || g.height > 0x7fffffffu || need > g.rgba.size()) return std::nullopt;
  Frame f;
  f.width = int(g.width);
  f.height = int(g.height);
  f.rgba = std::move(g.rgba);
  f.rgba.resize(need);
  return f;
}

Frame crop_frame(Frame image, const FrameRect& r) {
  std::uint32_t w = W(image), h = H(image);
  std::uint32_t x = w == 0 ? 0 : std::min(r.x, w - 1);
  std::uint32_t y = h == 0 ? 0 : std::min(r.y, h - 1);
  std::uint32_t cw = std::min(r.w, w - x), ch = std::min(r.h, h - y);
  if (cw < 16 || ch < 16) {
    L().warn("[scroll] crop 영역이 프레임 밖/과소({}x{}) — 창 전체로 폴백", cw, ch);
    return image;
  }
  Frame out{int(cw), int(ch)};
  for (std::uint32_t row = 0; row < ch; ++row)
    std::copy_n(image.pixel(int(x), int(y + row)), std::size_t(cw) * 4, out.pixel(0, int(row)));
  return out;
}

bool is_flat_band(const Frame& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return true;
  std::uint64_t ex = std::min<std::uint64_t>(std::uint64_t(x) + w, W(image));
  std::uint64_t ey = std::min<std::uint64_t>(std::uint64_t(y) + h, H(image));
  if (y >= ey || x >= ex) return true;
  std::uint64_t sum[3] = {0, 0, 0}, n = 0;
  for (std::uint64_t r = y; r < ey; r += 4)
    for (std::uint64_t c = x; c < ex; c += 4, ++n) {
      const std::uint8_t* p = image.pixel(int(c), int(r));
      for (int k = 0; k < 3; ++k) sum[k] += p[k];
    }
  std::int64_t mean[3];
  for (int k = 0; k < 3; ++k) mean[k] = std::int64_t(sum[k] / n);
  std::uint64_t d = 0;
  for (std::uint64_t r = y; r < ey; r += 4)
    for (std::uint64_t c = x; c < ex; c += 4) {
      const std::uint8_t* p = image.pixel(int(c), int(r));
      for (int k = 0; k < 3; ++k) d += std::uint64_t(std::llabs(std::int64_t(p[k]) - mean[k]));
    }
  return double(d) / double(3 * n) < 4.0;
}

double frame_difference(const Frame& last, const Frame& next) {
  std::uint64_t w = W(last), h = H(last);
  std::size_t limit = std::min(last.rgba.size(), next.rgba.size());
  std::uint64_t sum = 0, n = 0;
  for (std::uint64_t r = 0; r < h; r += 3)
    for (std::uint64_t c = 0; c < w; c += 5) {
      std::size_t o = std::size_t((r * w + c) * 4);
      if (o + 2 >= limit) continue;
      for (int k = 0; k < 3; ++k) sum += std::uint64_t(std::abs(int(last.rgba[o + k]) - int(next.rgba[o + k])));
      ++n;
    }
  return n == 0 ? 0.0 : double(sum) / double(n);
}

FixedBands outside_of(const std::optional<FrameRect>& page, std::uint32_t w, std::uint32_t h) {
  FixedBands out;
  if (!page || page->w == 0 || page->h == 0) return out;
  const std::uint32_t x = std::min(page->x, w), y = std::min(page->y, h);
  const std::uint32_t r = std::min(w, x + std::min(page->w, w - x)), b = std::min(h, y + std::min(page->h, h - y));
  if (r <= x || b <= y) return out;
  return FixedBands{y, h - b, x, w - r};
}

std::optional<FrameRect> trim_box(const std::vector<Frame>& frames, std::uint32_t right_margin,
                                  const std::optional<FrameRect>& page) {
  if (frames.size() < 2) return std::nullopt;
  const Frame& a = frames[0];
  if (a.width != frames[1].width || a.height != frames[1].height) return std::nullopt;
  const std::uint32_t w = W(a), h = H(a);
  const FixedBands fb = at_least(fixed_frame(frames, right_margin), outside_of(page, w, h));
  std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
  const std::uint32_t body_top = fb.header, body_rows = h > fb.header + fb.footer ? h - fb.header - fb.footer : 0;
  const auto matches = match_pairs(frames, fb, right_margin);
  // Rows: what stays put while the content moves, up to the last such row with content;
  // rows that look the same in every frame because every line starts the same (blank above
  // its letters) move with the content.
  {
    const auto moving = rows_moving(frames, fb, matches, right_margin);
    for (std::uint32_t r = fb.header; r > 0; --r)
      if (!moving[r - 1]) {
        top = r;
        break;
      }
    for (std::uint32_t r = h - fb.footer; r < h; ++r)
      if (!moving[r]) {
        bottom = h - r;
        break;
      }
  }
  // Columns: a fixed panel goes (its columns stay put while the content moves), with the
  // plain columns between it and the content; columns that move with the content (the same
  // prefix on every line) and plain margins stay.
  if (fb.left > 0 || fb.right > 0) {
    const auto moving = columns_moving(frames, fb, matches);
    auto plain_col = [&](std::uint32_t c) { return is_flat_band(a, c, body_top, 1, body_rows); };
    for (std::uint32_t c = fb.left; c > 0; --c)
      if (!moving[c - 1]) {
        left = c;
        break;
      }
    if (left > 0)
      while (left < fb.left && plain_col(left)) ++left;
    const std::uint32_t margin = std::min(right_margin, w);
    for (std::uint32_t c = w - fb.right; fb.right > margin && c < w - margin; ++c)
      if (!moving[c]) {
        right = w - c;
        break;
      }
    if (right > 0)
      while (right < fb.right && plain_col(w - 1 - right)) ++right;
  }
  if (page) {
    // Rows and columns that stay the same outside the page are the window's own (its
    // toolbars, status bar, side panels); inside it they are the page's (a sticky header
    // stays, once, at the top).
    const std::uint32_t pt = std::min(page->y, h), pb = h - std::min<std::uint32_t>(h, page->y + page->h);
    const std::uint32_t pl = std::min(page->x, w), pr = w - std::min<std::uint32_t>(w, page->x + page->w);
    top = std::min(top, pt);
    bottom = std::min(bottom, pb);
    left = std::max(left, std::min(fb.left, pl));
    right = std::max(right, std::min(fb.right, pr));
  } else {
    // A band is cut along a plain row when it has one (the edge of a toolbar), never through
    // the text of a fixed header that the first moving row (a scroll bar's thumb) lies in.
    // The cut keeps the plain rows of the band it falls in (a header's padding), up to a
    // change of colour.
    const std::uint32_t plain_w = w > 24 ? w - 24 : w;
    auto plain = [&](std::uint32_t r) { return is_flat_band(a, 0, r, plain_w, 1); };
    auto same_colour = [&](std::uint32_t r1, std::uint32_t r2) {
      for (int k = 0; k < 3; ++k)
        if (std::abs(int(a.pixel(int(plain_w / 2), int(r1))[k]) - int(a.pixel(int(plain_w / 2), int(r2))[k])) > 8)
          return false;
      return true;
    };
    if (top > 0) {
      std::uint32_t t = top;
      while (t > 0 && !plain(t - 1)) --t;
      if (t > 0) {
        while (t > 1 && plain(t - 2) && same_colour(t - 2, t - 1)) --t;
        top = t;
      }
    }
    if (bottom > 0) {
      std::uint32_t b = bottom;
      while (b > 0 && !plain(h - b)) --b;
      if (b > 0) {
        while (b > 1 && plain(h - b + 1) && same_colour(h - b + 1, h - b)) --b;
        bottom = b;
      }
    }
  }
  // A plain margin stays; a static band with content (a toolbar, a fixed header) goes.
  if (top && is_flat_band(a, 0, 0, w, top)) top = 0;
  if (bottom && is_flat_band(a, 0, h - bottom, w, bottom)) bottom = 0;
  const std::int64_t nw = std::max<std::int64_t>(0, std::int64_t(w) - left - right);
  const std::int64_t nh = std::max<std::int64_t>(0, std::int64_t(h) - top - bottom);
  if (nh < 200 || nw < 200 || top + bottom + left + right == 0) return std::nullopt;
  const std::uint32_t x = std::min(left, w), y = std::min(top, h);
  return FrameRect{x, y, std::min(w - x, std::uint32_t(nw)), std::min(h - y, std::uint32_t(nh))};
}

namespace {
Frame sub_image(const Frame& f, const FrameRect& r) {
  Frame out{int(r.w), int(r.h)};
  for (std::uint32_t row = 0; row < r.h; ++row)
    std::copy_n(f.pixel(int(r.x), int(r.y + row)), std::size_t(r.w) * 4, out.pixel(0, int(row)));
  return out;
}
}  // namespace

bool auto_trim(std::vector<Frame>& frames, std::uint32_t right_margin, const std::optional<FrameRect>& page,
               FrameRect* trimmed) {
  auto box = trim_box(frames, right_margin, page);
  if (!box) return false;
  if (trimmed) *trimmed = *box;
  const Frame& a = frames[0];
  L().info("[scroll] 자동 콘텐츠 트림: 상{} 하{} 좌{} 우{} → {}x{}", box->y, H(a) - box->y - box->h, box->x,
           W(a) - box->x - box->w, box->w, box->h);
  int fw = a.width, fh = a.height;
  for (auto& f : frames)
    if (f.width == fw && f.height == fh) f = sub_image(f, *box);
  return true;
}

bool wait_or_stop(platform::ScrollDesktop& desk, const LoopHooks& hooks, std::uint64_t ms, bool& stop_requested) {
  if (stop_requested) return true;
  std::uint64_t waited = 0;
  for (;;) {
    if (desk.stop_keys_down()) {
      stop_requested = true;
      L().info("[scroll] 중단 키 감지(Esc/Enter) — 여기까지 저장");
      return true;
    }
    if (waited >= ms) return false;
    std::uint64_t step = std::min<std::uint64_t>(ms - waited, 20);
    hooks.sleep(std::chrono::milliseconds(step));
    waited += step;
    if (stop_requested) return true;
  }
}

void bring_to_front(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window) {
  // X11 has no input attachment between threads: the window manager activates the window.
  const bool attached = false;
  desk.activate(window);
  // The window manager's answer is waited for, 250 ms at most.
  const auto now = hooks.now ? hooks.now : [] { return std::chrono::steady_clock::now(); };
  const auto until = now() + std::chrono::milliseconds(250);
  while (desk.foreground() != window && now() < until) hooks.sleep(std::chrono::milliseconds(10));
  if (desk.foreground() == window)
    L().debug("[scroll] activate: attached={} fg_ok=true", attached);
  else
    L().info("[scroll] activate: attached={} fg_ok=false fg=\"{}\"", attached, desk.foreground_title());
}

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// One step measured: the content stood still, moved by `shift` rows (confirmed by the
// overlap), went past the view (no offset matches), or moved by an amount the overlap
// cannot tell (several offsets match, or none is distinct).
struct Motion {
  enum Kind {
    Still,
    Moved,
    Past,
    Unknown
  } kind = Unknown;
  std::uint32_t shift = 0;
};

const char* motion_name(Motion::Kind k) {
  switch (k) {
    case Motion::Still: return "still";
    case Motion::Moved: return "moved";
    case Motion::Past: return "past";
    case Motion::Unknown: return "unknown";
  }
  return "";
}

// The run's state and its steps.
class Run {
 public:
  Run(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window, const ScrollLoopConfig& cfg,
      bool& stop)
      : desk_(desk), hooks_(hooks), window_(window), cfg_(cfg), stop_(stop), notches_(cfg.wheel_notches) {}

  CaptureOutcome go();

 private:
  Clock::time_point now() const { return hooks_.now ? hooks_.now() : Clock::now(); }

  std::optional<Frame> grab(bool counted = true) {
    auto got = grab_window_frame(desk_, window_);
    if (!got) return std::nullopt;
    if (counted) ++grabs_;
    if (cfg_.region) return crop_frame(std::move(*got), *cfg_.region);
    return got;
  }

  void step(ScrollMethod m, std::int32_t notches) {
    if (rest_) {
      // The wheel is let rest so that its next notch moves as little as its first.
      rest_ = false;
      const auto until = stepped_ + Ms(cfg_.wheel_rest_ms);
      while (!stop_ && now() < until) {
        if (desk_.stop_keys_down()) {
          stop();
          return;
        }
        const auto t = now();
        hooks_.sleep(std::min(Ms(20), std::max(Ms(1), std::chrono::duration_cast<Ms>(until - t))));
        waited_ += now() - t;
      }
    }
    // Drawing from before the step is not the step's.
    desk_.wait_for_drawing(Ms(0));
    desk_.set_cursor(cx_, cy_);
    scroll_step(desk_, m, cx_, cy_, notches);
    stepped_ = now();
    drew_ = false;
  }

  // Waits up to `until` for the window to draw; true when it did. Watches the stop keys.
  bool await_drawing(Clock::time_point until) {
    for (;;) {
      if (desk_.stop_keys_down()) return stop();
      const auto t = now();
      if (t >= until) return false;
      const auto left = std::chrono::duration_cast<Ms>(until - t);
      const auto wait = std::min(left.count() > 0 ? left : Ms(1), Ms(20));
      const bool drew = desk_.wait_for_drawing(wait);
      waited_ += now() - t;
      if (drew) return true;
    }
  }
  bool stop() {
    if (!stop_) L().info("[scroll] 중단 키 감지(Esc/Enter) — 여기까지 저장");
    stop_ = true;
    return false;
  }
  // Waits until the window has drawn nothing for the quiet time, at most until `until`.
  void await_quiet(Clock::time_point until) {
    auto last = now();
    while (!stop_) {
      const auto quiet_at = last + Ms(cfg_.quiet_ms);
      if (now() >= quiet_at || now() >= until) return;
      if (await_drawing(std::min(quiet_at, until))) last = now();
    }
  }
  // The frame once the window has drawn the step and stopped drawing, confirmed by two
  // grabs in a row that are alike; the longest wait is the settle time after the step. A
  // window that draws nothing in that time is grabbed once, at its end.
  std::optional<Frame> settled() {
    const auto deadline = stepped_ + Ms(cfg_.settle_ms);
    if (!drew_) drew_ = await_drawing(deadline);
    if (stop_) return std::nullopt;
    if (!drew_) return grab();
    await_quiet(deadline);
    if (stop_) return std::nullopt;
    auto a = grab();
    while (a && !stop_) {
      auto b = grab(false);
      if (!b) return a;
      const bool alike = a->width == b->width && a->height == b->height && frame_difference(*a, *b) == 0.0;
      a = std::move(b);
      if (alike || now() >= deadline) break;
      await_quiet(deadline);
    }
    if (stop_) return std::nullopt;
    return a;
  }
  // After a frame that showed no movement: the rest of the settle time is waited out, and
  // when the window drew meanwhile the frame is taken again.
  std::optional<Frame> confirm_still(Frame still) {
    if (!drew_) return still;  // it drew nothing for the whole settle time
    if (!await_drawing(stepped_ + Ms(cfg_.settle_ms))) return stop_ ? std::nullopt : std::optional<Frame>(std::move(still));
    return settled();
  }

  Motion measure(const Frame& a, const Frame& b) const {
    if (a.width != b.width || a.height != b.height) return {};
    const FixedBands bands = this->bands(a);
    PairMatch m = find_pair_overlap(a, b, bands, cfg_.right_margin, 1, H(b));
    if (m.verified) return {m.shift == 0 ? Motion::Still : Motion::Moved, m.shift};
    if (m.best_score == kNoScore) return {};
    if (m.matching.empty()) {
      // Where nothing lines up at any offset but the frames differ only in the bottom rows,
      // the content stood still and the program drew at its edge: GTK 4's glow at the end
      // of a scrolled view. After Page Down it is what a program that took the key as input
      // printed.
      if (method_ != ScrollMethod::Keys && differs_only_at_bottom(a, b, bands)) return {Motion::Still, 0};
      return {Motion::Past, 0};
    }
    return {};
  }
  bool differs_only_at_bottom(const Frame& a, const Frame& b, const FixedBands& bands) const {
    const std::uint32_t w = W(a), h = H(a);
    const std::uint32_t right = std::min(w, cfg_.right_margin + bands.right);
    if (h <= bands.header + bands.footer || w <= bands.left + right) return false;
    const std::uint32_t top = bands.header, bottom = h - bands.footer;
    const std::uint32_t edge = std::clamp<std::uint32_t>((bottom - top) / 5, 24, 96);
    if (bottom - top <= 2 * edge) return false;
    for (std::uint32_t y = top; y < bottom - edge; ++y)
      if (!std::equal(a.pixel(int(bands.left), int(y)), a.pixel(int(w - right), int(y)), b.pixel(int(bands.left), int(y))))
        return false;
    return true;
  }
  // The fixed frame: found in the first two frames that moved, and at least what lies
  // outside the page the accessibility tree names at the scroll point.
  FixedBands bands(const Frame& f) const { return at_least(bands_.value_or(FixedBands{}), outside_of(page_, W(f), H(f))); }
  // The page's scrolling area at the scroll point, in the window's frame pixels, when the
  // accessibility tree names one of some size.
  std::optional<FrameRect> page_in(const platform::PixelRect& bounds) const {
    if (!hooks_.page_area) return std::nullopt;
    auto a = hooks_.page_area(cx_, cy_);
    if (!a) return std::nullopt;
    const std::int64_t l = std::max<std::int64_t>(a->left, bounds.left), t = std::max<std::int64_t>(a->top, bounds.top);
    const std::int64_t r = std::min<std::int64_t>(a->right, bounds.right), b = std::min<std::int64_t>(a->bottom, bounds.bottom);
    if (r - l < 60 || b - t < 60) return std::nullopt;
    L().info("[scroll] page area {}x{} at ({},{}) in the window", r - l, b - t, l - bounds.left, t - bounds.top);
    return FrameRect{std::uint32_t(l - bounds.left), std::uint32_t(t - bounds.top), std::uint32_t(r - l),
                     std::uint32_t(b - t)};
  }
  std::uint32_t view_rows() const {
    if (frames_.empty()) return 0;
    const FixedBands b = bands(frames_[0]);
    const std::uint32_t h = H(frames_[0]);
    return h > b.header + b.footer ? h - b.header - b.footer : 0;
  }
  // Fits the notches of the later steps to the step just measured.
  void fit_notches(std::uint32_t shift, std::int32_t notches) {
    const std::uint32_t rows = view_rows();
    if (rows == 0 || shift == 0 || notches <= 0 || method_ == ScrollMethod::Keys) return;
    if (notches == 1) {
      // One notch that moves more each time it comes quickly: when the next would move as
      // much more again, past what the overlap can measure, the wheel rests first.
      one_notch_moved_ = true;
      const std::uint32_t limit = rows > kMinOverlap ? rows - kMinOverlap : 0;
      if (last_notch_shift_ > 0 && shift > last_notch_shift_ && 2 * shift - last_notch_shift_ > limit) {
        rest_ = true;
        L().info("[scroll] 휠 1칸이 {}px로 빨라짐 — 다음 칸 전 {}ms 쉼", shift, cfg_.wheel_rest_ms);
      }
      last_notch_shift_ = rest_ ? 0 : shift;
    } else {
      last_notch_shift_ = 0;
    }
    const double per_notch = double(shift) / notches;
    if (shift > kStepShareOfView * rows && notches > 1) {
      notches_ = std::clamp(std::int32_t(kStepShareOfView * rows / per_notch), 1, notches);
      ceiling_ = std::min(ceiling_, notches_);
      L().info("[scroll] 스텝 {}px — 휠 {}칸으로 줄임", shift, notches_);
    } else if (shift < kSmallStepShare * rows && notches < ceiling_) {
      // A program whose notch moves little (or whose wheel speeds up with quick notches,
      // as Scintilla's does) never gets more notches than a step that was too large had.
      notches_ = std::clamp(std::int32_t(kTargetStepShare * rows / per_notch), notches, ceiling_);
      if (notches_ != notches) L().info("[scroll] 스텝 {}px — 휠 {}칸으로 늘림", shift, notches_);
    }
  }
  bool retry();
  // A step that went past the view is taken back and made again with fewer notches; answers
  // the frame to keep (none: go on with the next pass).
  std::optional<Frame> step_back(Frame past);
  // Where the wheel turns (the middle of the region or the window) and the page's area.
  void aim(const std::optional<platform::PixelRect>& bounds);
  // What the loop does with a frame after the last one kept: keep it, take the next one
  // (the step was made again), or end.
  enum class Verdict {
    Keep,
    Again,
    Stop
  };
  Verdict judge(Frame& img);
  // The frames cut to what changes, the page's area with them.
  void trim_to_content(const std::optional<platform::PixelRect>& bounds);
  // The picture of the frames taken.
  CaptureOutcome finish(const std::optional<platform::PixelRect>& bounds, Clock::time_point started);

  platform::ScrollDesktop& desk_;
  const LoopHooks& hooks_;
  platform::WindowId window_;
  const ScrollLoopConfig& cfg_;
  bool& stop_;
  std::int32_t cx_ = 0, cy_ = 0;
  std::vector<Frame> frames_;
  std::uint32_t grabs_ = 0, retries_ = 0;
  ScrollMethod method_ = ScrollMethod::Wheel;
  std::int32_t notches_, ceiling_ = cfg_.max_notches;
  std::optional<FixedBands> bands_;
  std::optional<FrameRect> page_;  // the page's scrolling area in the window, when known
  Clock::time_point stepped_{};
  bool drew_ = false;
  bool rest_ = false, one_notch_moved_ = false;
  std::uint32_t last_notch_shift_ = 0;
  Clock::duration waited_{};
  bool failed_grab_ = false, reached_end_ = false;
};

bool Run::retry() {
  if (retries_ == 0) {
    L().warn("[scroll] 첫 스크롤 무반응 — 재시도 1/3 (jiggle+wheel)");
    desk_.set_cursor(cx_ - 4, cy_);
    hooks_.sleep(Ms(40));
    desk_.wait_for_drawing(Ms(0));
    desk_.set_cursor(cx_, cy_);
    desk_.wheel(notches_);
    stepped_ = now();
    drew_ = false;
    method_ = ScrollMethod::Wheel;
  } else if (retries_ == 1) {
    L().warn("[scroll] 휠 무반응 — 재시도 2/3 (WM_MOUSEWHEEL 직접)");
    method_ = ScrollMethod::PostWheel;
    step(method_, notches_);
  } else if (desk_.takes_keys_as_input(window_)) {
    // A terminal would type the key into the program it runs.
    L().warn("[scroll] 키 입력을 받는 창 — PageDown 폴백 생략");
    return false;
  } else {
    L().warn("[scroll] 무반응 — 재시도 3/3 (PageDown 폴백)");
    method_ = ScrollMethod::Keys;
    step(method_, notches_);
  }
  ++retries_;
  return true;
}

std::optional<Frame> Run::step_back(Frame past) {
  const Frame& last = frames_.back();
  if (grabs_ >= cfg_.max_frames) return past;
  const std::int32_t fewer = std::max(1, notches_ / 2);
  const bool one_notch = notches_ == 1;
  last_notch_shift_ = 0;
  L().info("[scroll] 스텝이 화면을 넘음 — 휠 {}칸으로 다시", fewer);
  step(method_, -notches_);
  notches_ = fewer;
  ceiling_ = std::min(ceiling_, fewer);
  auto back = settled();
  if (!back) return std::nullopt;
  const Motion m = measure(last, *back);
  if (m.kind == Motion::Moved) return back;  // it went back part of the way: still past the last frame
  if (m.kind == Motion::Still || (m.kind != Motion::Past && measure(*back, last).kind == Motion::Moved)) {
    // Back where it was, or above it: forward again with fewer notches. At one notch, after
    // the wheel has rested; and a notch that goes past the view once more is kept.
    if (one_notch) {
      rest_ = true;
      one_notch_moved_ = false;
    }
    step(method_, notches_);
    return std::nullopt;
  }
  return back;  // neither: the stitch decides
}

void Run::aim(const std::optional<platform::PixelRect>& bounds) {
  if (cfg_.region && bounds) {
    cx_ = std::int32_t(std::int64_t(bounds->left) + cfg_.region->x + cfg_.region->w / 2);
    cy_ = std::int32_t(std::int64_t(bounds->top) + cfg_.region->y + cfg_.region->h / 2);
  } else if (bounds) {
    cx_ = std::int32_t((std::int64_t(bounds->left) + bounds->right) / 2);
    cy_ = std::int32_t((std::int64_t(bounds->top) + bounds->bottom) / 2);
  }
  L().info("[scroll] start hwnd=0x{:x} \"{}\" scroll@({},{}) crop={}", std::uint64_t(window_),
           desk_.window_title(window_), cx_, cy_, region_text(cfg_.region));
  if (!cfg_.region && bounds) page_ = page_in(*bounds);
}

Run::Verdict Run::judge(Frame& img) {
  const Frame& last = frames_.back();
  const std::size_t n = frames_.size();
  const std::int32_t notches = notches_;
  if (last.width != img.width || last.height != img.height) {
    L().info("[scroll] frame {} 크기 변경 ({}, {}) -> {}x{}", n + 1, last.width, last.height, img.width, img.height);
    return Verdict::Keep;
  }
  Motion m = measure(last, img);
  if (m.kind == Motion::Still) {
    // Nothing moved, or not yet: the rest of the settle time says which.
    auto again = confirm_still(std::move(img));
    if (!again) return Verdict::Stop;
    img = std::move(*again);
    m = img.width == last.width && img.height == last.height ? measure(last, img) : Motion{Motion::Unknown, 0};
  }
  L().debug("[scroll] frame {} {} {}", n + 1, motion_name(m.kind), m.shift);
  if (m.kind == Motion::Still) {
    if (n == 1 && retries_ <= 2 && grabs_ < cfg_.max_frames) {
      if (!retry()) return Verdict::Stop;
      return Verdict::Again;
    }
    reached_end_ = true;  // the end of the content, or a window that does not scroll
    return Verdict::Stop;
  }
  if (!bands_ && m.kind != Motion::Unknown) {
    // The fixed frame around what moves, from the first two frames: left out of every
    // later measure.
    bands_ = fixed_frame({frames_[0], img}, cfg_.right_margin);
    m = measure(last, img);
  }
  if (method_ == ScrollMethod::Keys && m.kind != Motion::Moved) {
    // The key changed the window without moving its content: it was taken as input.
    L().warn("[scroll] PageDown 뒤 내용이 움직이지 않음 — 여기까지 저장");
    return Verdict::Stop;
  }
  // One notch past the view is taken back too where one notch moved less before: the
  // wheel sped up, and going back makes it slow again.
  if (m.kind == Motion::Past && (notches > 1 || one_notch_moved_) && method_ != ScrollMethod::Keys) {
    auto kept = step_back(std::move(img));
    if (stop_) return Verdict::Stop;
    if (!kept) return Verdict::Again;
    img = std::move(*kept);
    m = measure(last, img);
  }
  if (m.kind == Motion::Moved) fit_notches(m.shift, notches);
  if (method_ != ScrollMethod::Wheel && n == 1) L().info("[scroll] {} 채널로 진행", method_name(method_));
  return Verdict::Keep;
}

void Run::trim_to_content(const std::optional<platform::PixelRect>& bounds) {
  // A program whose accessibility tree wakes on the first question (firefox) may answer
  // only now that it has been asked once and scrolled.
  if (!page_ && bounds) page_ = page_in(*bounds);
  FrameRect box{};
  if (auto_trim(frames_, cfg_.right_margin, page_, &box) && page_) {
    // The page within what is left.
    const std::int64_t l = std::max<std::int64_t>(page_->x, box.x), t = std::max<std::int64_t>(page_->y, box.y);
    const std::int64_t r = std::min<std::int64_t>(page_->x + page_->w, box.x + box.w);
    const std::int64_t b = std::min<std::int64_t>(page_->y + page_->h, box.y + box.h);
    page_ = r > l && b > t ? std::optional<FrameRect>(FrameRect{std::uint32_t(l - box.x), std::uint32_t(t - box.y),
                                                                std::uint32_t(r - l), std::uint32_t(b - t)})
                           : std::nullopt;
  }
}

CaptureOutcome Run::finish(const std::optional<platform::PixelRect>& bounds, Clock::time_point started) {
  if (stop_) L().info("[scroll] 사용자 중단 — {} 프레임까지 저장", frames_.size());
  const bool incomplete = !stop_ && !reached_end_ && (failed_grab_ || grabs_ >= cfg_.max_frames) && frames_.size() > 1;
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<Ms>(d).count(); };
  L().info("[scroll] 수집 끝: {}프레임, 잡기 {}회, {}ms 중 대기 {}ms, 끝까지 {}", frames_.size(), grabs_,
           ms(now() - started), ms(waited_), reached_end_ ? "예" : "아니오");
  if (frames_.empty()) return err(kWgcFail);
  if (frames_.size() == 1) {
    L().warn("[scroll] 자동 스크롤 미반응 — 현재 화면 1장만 저장 (입력후킹 SW 간섭 가능성)");
  } else if (!cfg_.region && cfg_.auto_trim) {
    trim_to_content(bounds);
  }
  auto r = stitch_frames(frames_, cfg_.right_margin,
                         frames_.empty() ? FixedBands{} : outside_of(page_, W(frames_[0]), H(frames_[0])));
  if (!r) return err(kStitchFail);
  r->incomplete = incomplete;
  return std::move(*r);
}

CaptureOutcome Run::go() {
  auto bounds = desk_.window_bounds(window_);
  aim(bounds);
  const auto started = now();
  platform::CursorPos saved = desk_.cursor().value_or(platform::CursorPos{});

  // The window may still be drawing what being raised uncovered: the first frame too is taken
  // once it has stopped drawing and two grabs agree.
  stepped_ = now();
  drew_ = true;
  std::optional<Frame> got = settled();
  if (stop_ && (got || (got = grab()))) {
    frames_.push_back(std::move(*got));
    if (hooks_.progress) hooks_.progress(1);
  }
  while (!stop_) {
    if (!got) {
      if (!frames_.empty()) {
        L().warn("[scroll] WGC 캡처 중단(프레임 {}장 확보) — 현재까지 저장", frames_.size());
        failed_grab_ = true;
      }
      break;
    }
    Frame img = std::move(*got);
    if (!frames_.empty()) {
      const Verdict v = judge(img);
      if (v == Verdict::Stop) break;
      if (v == Verdict::Again) {
        got = settled();
        continue;
      }
    }
    frames_.push_back(std::move(img));
    if (hooks_.progress) hooks_.progress(std::uint32_t(frames_.size()));
    if (grabs_ >= cfg_.max_frames) break;
    desk_.set_cursor(cx_, cy_);
    if (frames_.size() == 1) {
      auto at = desk_.cursor().value_or(platform::CursorPos{});
      L().debug("[scroll] park=({},{}) actual=({},{}) fg=\"{}\" under=\"{}\"", cx_, cy_, at.x, at.y,
                desk_.foreground_title(), desk_.title_at_point(at.x, at.y));
    }
    step(method_, notches_);
    got = settled();
  }
  desk_.set_cursor(saved.x, saved.y);
  return finish(bounds, started);
}

}  // namespace

CaptureOutcome scroll_capture_loop(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                   const ScrollLoopConfig& cfg, bool& stop_requested) {
  return Run(desk, hooks, window, cfg, stop_requested).go();
}

CaptureOutcome run_scroll_capture(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                  std::optional<FrameRect> region, bool auto_trim) {
  const auto now = hooks.now ? hooks.now : [] { return std::chrono::steady_clock::now(); };
  const auto t0 = now();
  if (hooks.close_picker) hooks.close_picker();
  hooks.sleep(std::chrono::milliseconds(100));
  bring_to_front(desk, hooks, window);
  L().info("[scroll] 활성화 대기 {}ms", std::chrono::duration_cast<std::chrono::milliseconds>(now() - t0).count());
  if (auto redirected = desk.begin(window); !redirected) {
    L().warn("[scroll] WGC start 실패: {}", redirected.error());
    return err(kWgcFail);
  }
  if (hooks.show_panel) hooks.show_panel();
  ScrollLoopConfig cfg;
  cfg.region = region;
  cfg.auto_trim = auto_trim;
  bool stop = false;
  return scroll_capture_loop(desk, hooks, window, cfg, stop);
}

}  // namespace lv::scroll
