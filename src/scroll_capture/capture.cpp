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

std::optional<FrameRect> trim_box(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return std::nullopt;
  std::uint32_t w = W(a), h = H(a);
  auto row_same = [&](std::uint32_t r) { return row_difference(a.rgba.data(), b.rgba.data(), w, r, r, 0) < kUnchangedRow; };
  auto col_same = [&](std::uint32_t c) { return column_difference(a, b, c, c) < kUnchangedRow; };
  std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
  while (top < h / 2 && row_same(top)) ++top;
  while (bottom < h / 3 && row_same(h - 1 - bottom)) ++bottom;
  while (left < w / 2 && col_same(left)) ++left;
  while (right < w / 4 && col_same(w - 1 - right)) ++right;
  // A band is cut along a plain row when it has one (the edge of a toolbar), never through
  // the text of a fixed header that the first moving row (a scroll bar's thumb) lies in.
  // The cut keeps the plain rows of the band it falls in (a header's padding), up to a change
  // of colour.
  const std::uint32_t plain_w = w > 24 ? w - 24 : w;
  auto plain = [&](std::uint32_t r) { return is_flat_band(a, 0, r, plain_w, 1); };
  auto same_colour = [&](std::uint32_t r1, std::uint32_t r2) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(a.pixel(int(plain_w / 2), int(r1))[k]) - int(a.pixel(int(plain_w / 2), int(r2))[k])) > 8) return false;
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
  // A plain margin stays; a static band with content (a toolbar, a fixed header) goes.
  auto inner_h = [&] { return std::int64_t(h) - top - bottom; };
  if (top && is_flat_band(a, 0, 0, w, top)) top = 0;
  if (bottom && is_flat_band(a, 0, h - bottom, w, bottom)) bottom = 0;
  if (left && is_flat_band(a, 0, top, left, std::uint32_t(std::max<std::int64_t>(0, inner_h())))) left = 0;
  if (right && is_flat_band(a, w - right, top, right, std::uint32_t(std::max<std::int64_t>(0, inner_h())))) right = 0;
  std::int64_t nw = std::max<std::int64_t>(0, std::int64_t(w) - left - right);
  std::int64_t nh = std::max<std::int64_t>(0, inner_h());
  if (nh < 200 || nw < 200 || top + bottom + left + right == 0) return std::nullopt;
  std::uint32_t x = std::min(left, w), y = std::min(top, h);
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

bool auto_trim(std::vector<Frame>& frames) {
  if (frames.size() < 2) return false;
  auto box = trim_box(frames[0], frames[1]);
  if (!box) return false;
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
  hooks.sleep(std::chrono::milliseconds(250));
  if (desk.foreground() == window)
    L().debug("[scroll] activate: attached={} fg_ok=true", attached);
  else
    L().info("[scroll] activate: attached={} fg_ok=false fg=\"{}\"", attached, desk.foreground_title());
}

CaptureOutcome scroll_capture_loop(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                   const ScrollLoopConfig& cfg, bool& stop_requested) {
  std::int32_t cx = 0, cy = 0;
  auto bounds = desk.window_bounds(window);
  if (cfg.region && bounds) {
    cx = std::int32_t(std::int64_t(bounds->left) + cfg.region->x + cfg.region->w / 2);
    cy = std::int32_t(std::int64_t(bounds->top) + cfg.region->y + cfg.region->h / 2);
  } else if (bounds) {
    cx = std::int32_t((std::int64_t(bounds->left) + bounds->right) / 2);
    cy = std::int32_t((std::int64_t(bounds->top) + bounds->bottom) / 2);
  }
  L().info("[scroll] start hwnd=0x{:x} \"{}\" scroll@({},{}) crop={}", std::uint64_t(window), desk.window_title(window),
           cx, cy, region_text(cfg.region));
  platform::CursorPos saved = desk.cursor().value_or(platform::CursorPos{});
  std::vector<Frame> frames;
  std::uint32_t grabs = 0, retries = 0;
  ScrollMethod method = ScrollMethod::Wheel;
  std::int32_t notches = cfg.wheel_notches;
  // How each step moved is measured as the frames come, on the part that auto trim will
  // keep, with the fixed bands of frames 0 and 1.
  std::optional<FrameRect> box;
  FixedBands bands;
  auto view = [&](const Frame& f) { return box && W(f) == W(frames[0]) && H(f) == H(frames[0]) ? sub_image(f, *box) : f; };
  auto grab = [&]() -> std::optional<Frame> {
    auto got = grab_window_frame(desk, window);
    if (!got) return std::nullopt;
    ++grabs;
    if (cfg.region) return crop_frame(std::move(*got), *cfg.region);
    return got;
  };

  // A frame counts once the window has stopped moving: a program that animates its scroll
  // (or is slow to draw it) shows a half-moved view, whose rows match no other frame. The
  // frame is grabbed again until two grabs in a row are alike, for at most 2 s more.
  auto settled = [&]() -> std::optional<Frame> {
    auto got = grab();
    if (!got || frames.empty()) return got;
    for (int i = 0; i < 40; ++i) {
      auto again = grab_window_frame(desk, window);
      if (!again) return got;
      if (cfg.region) again = crop_frame(std::move(*again), *cfg.region);
      bool still = again->width == got->width && again->height == got->height && frame_difference(*got, *again) < 0.8;
      got = std::move(again);
      if (still || wait_or_stop(desk, hooks, 50, stop_requested)) break;
    }
    return got;
  };

  while (grabs < cfg.max_frames && !stop_requested) {
    auto got = settled();
    if (!got) {
      if (!frames.empty()) L().warn("[scroll] WGC 캡처 중단(프레임 {}장 확보) — 현재까지 저장", frames.size());
      break;
    }
    Frame img = std::move(*got);
    if (!frames.empty()) {
      const Frame& last = frames.back();
      std::size_t n = frames.size();
      if (last.width != img.width || last.height != img.height) {
        L().info("[scroll] frame {} 크기 변경 ({}, {}) -> {}x{}", n + 1, last.width, last.height, img.width, img.height);
      } else {
        double d = frame_difference(last, img);
        L().debug("[scroll] frame {} diff={:.2f}", n + 1, d);
        if (d < 0.8) {
          if (retries <= 2 && n == 1) {
            if (retries == 0) {
              L().warn("[scroll] 첫 스크롤 무반응 — 재시도 1/3 (jiggle+wheel)");
              desk.set_cursor(cx - 4, cy);
              hooks.sleep(std::chrono::milliseconds(40));
              desk.set_cursor(cx, cy);
              desk.wheel(notches);
              method = ScrollMethod::Wheel;
            } else if (retries == 1) {
              L().warn("[scroll] 휠 무반응 — 재시도 2/3 (WM_MOUSEWHEEL 직접)");
              method = ScrollMethod::PostWheel;
              desk.post_wheel(cx, cy, notches);
            } else if (desk.takes_keys_as_input(window)) {
              // A terminal would type the key into the program it runs.
              L().warn("[scroll] 키 입력을 받는 창 — PageDown 폴백 생략");
              break;
            } else {
              L().warn("[scroll] 무반응 — 재시도 3/3 (PageDown 폴백)");
              method = ScrollMethod::Keys;
              desk.page_down();
            }
            if (wait_or_stop(desk, hooks, cfg.settle_ms, stop_requested)) break;
            ++retries;
            continue;
          }
          break;  // the end of the content, or a window that does not scroll
        }
        if (n == 1 && !cfg.region && cfg.auto_trim) box = trim_box(frames[0], img);
        Frame a = view(last), b = view(img);
        if (n == 1) bands = fixed_bands(a, b, cfg.right_margin);
        PairMatch m = find_pair_overlap(a, b, bands.header, bands.footer, cfg.right_margin, 1, H(b));
        std::uint32_t rows = H(b) > bands.header + bands.footer ? H(b) - bands.header - bands.footer : 0;
        if (!m.verified && method == ScrollMethod::Keys) {
          // The key changed the window without moving its content: it was taken as input.
          L().warn("[scroll] PageDown 뒤 내용이 움직이지 않음 — 여기까지 저장");
          break;
        }
        if (!m.verified && m.matching.empty() && notches > 1) {
          // The step went past the view: back, and again with fewer notches.
          std::int32_t fewer = std::max(1, notches / 2);
          L().info("[scroll] 스텝이 화면을 넘음 — 휠 {}칸으로 다시", fewer);
          desk.set_cursor(cx, cy);
          scroll_step(desk, method, cx, cy, -notches);
          notches = fewer;
          if (wait_or_stop(desk, hooks, cfg.settle_ms, stop_requested)) break;
          if (grabs >= cfg.max_frames) break;
          auto back = settled();
          if (!back) break;
          if (back->width == last.width && back->height == last.height && frame_difference(last, *back) < 0.8) {
            desk.set_cursor(cx, cy);
            scroll_step(desk, method, cx, cy, notches);
            if (wait_or_stop(desk, hooks, cfg.settle_ms, stop_requested)) break;
            continue;
          }
          img = std::move(*back);  // it did not go back: go on from where it is
        } else if (m.verified && notches > 1 && rows > 0 && m.shift > kStepShareOfView * rows) {
          double per_notch = double(m.shift) / notches;
          auto fit = std::int32_t(kStepShareOfView * rows / per_notch);
          notches = std::clamp(fit, 1, notches);
          L().info("[scroll] 스텝 {}px — 휠 {}칸으로 줄임", m.shift, notches);
        }
        if (method != ScrollMethod::Wheel && n == 1) L().info("[scroll] {} 채널로 진행", method_name(method));
      }
    }
    frames.push_back(std::move(img));
    if (hooks.progress) hooks.progress(std::uint32_t(frames.size()));
    desk.set_cursor(cx, cy);
    if (frames.size() == 1) {
      auto at = desk.cursor().value_or(platform::CursorPos{});
      L().debug("[scroll] park=({},{}) actual=({},{}) fg=\"{}\" under=\"{}\"", cx, cy, at.x, at.y,
                desk.foreground_title(), desk.title_at_point(at.x, at.y));
    }
    scroll_step(desk, method, cx, cy, notches);
    if (wait_or_stop(desk, hooks, cfg.settle_ms, stop_requested)) break;
  }
  desk.set_cursor(saved.x, saved.y);
  if (stop_requested) L().info("[scroll] 사용자 중단 — {} 프레임까지 저장", frames.size());
  if (frames.empty()) return err(kWgcFail);
  if (frames.size() == 1)
    L().warn("[scroll] 자동 스크롤 미반응 — 현재 화면 1장만 저장 (입력후킹 SW 간섭 가능성)");
  else if (!cfg.region && cfg.auto_trim)
    auto_trim(frames);
  auto r = stitch_frames(frames, cfg.right_margin);
  if (!r) return err(kStitchFail);
  return std::move(*r);
}

CaptureOutcome run_scroll_capture(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                  std::optional<FrameRect> region, bool auto_trim) {
  if (hooks.close_picker) hooks.close_picker();
  hooks.sleep(std::chrono::milliseconds(100));
  bring_to_front(desk, hooks, window);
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
