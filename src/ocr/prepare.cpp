#include "ocr/prepare.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/image.h"
#include "platform/ocr.h"

namespace lv::ocr {

namespace {

double lanczos_kernel(double x) {
  constexpr double a = 3.0;
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= a) return 0.0;
  const double px = std::numbers::pi * x;
  return a * std::sin(px) * std::sin(px / a) / (px * px);
}

// Weights of one output coordinate: the first source index and the normalised taps.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // `width` taps for each output index
  int width = 0;
};

Taps make_taps(int src, int dst) {
  Taps t;
  const double scale = static_cast<double>(dst) / src;
  // Enlarging keeps the kernel's own support; reducing widens it with the scale.
  const double support_scale = scale < 1.0 ? 1.0 / scale : 1.0;
  const double radius = 3.0 * support_scale;
  t.width = static_cast<int>(std::ceil(radius)) * 2 + 1;
  t.first.resize(static_cast<std::size_t>(dst));
  t.count.resize(static_cast<std::size_t>(dst));
  t.weights.assign(static_cast<std::size_t>(dst) * t.width, 0.f);
  for (int i = 0; i < dst; ++i) {
    const double center = (i + 0.5) / scale - 0.5;
    int lo = static_cast<int>(std::ceil(center - radius));
    int hi = static_cast<int>(std::floor(center + radius));
    lo = std::max(lo, 0);
    hi = std::min(hi, src - 1);
    double sum = 0;
    int n = 0;
    float* w = &t.weights[static_cast<std::size_t>(i) * t.width];
    for (int j = lo; j <= hi && n < t.width; ++j, ++n) {
      double k = lanczos_kernel((j - center) / support_scale);
      w[n] = static_cast<float>(k);
      sum += k;
    }
    if (sum != 0)
      for (int k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    t.first[static_cast<std::size_t>(i)] = lo;
    t.count[static_cast<std::size_t>(i)] = n;
  }
  return t;
}

std::uint8_t clamp_byte(float v) {
  if (!(v > 0.f)) return 0;
  if (v >= 255.f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

int round_half_away(double v) { return static_cast<int>(std::lround(v)); }

// The height the text lines' ink is enlarged to.
constexpr float kLineTarget = 24.0f;

// Levels within this of a flat area's first pixel belong to it: a cursor block is drawn in
// one colour, and the levels of a gray conversion round apart by a few.
constexpr int kFlatTolerance = 12;
// A masked rectangle stands out from its surroundings by at least this.
constexpr int kMinContrast = 64;

// One flat area: the 4-connected pixels within kFlatTolerance of `level`, found by runs of
// rows (the stack holds runs, not pixels: a screen's background is one area).
struct FlatArea {
  int level = 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive bounds
  std::uint64_t count = 0;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

class FlatAreas {
 public:
  FlatAreas(const std::vector<std::uint8_t>& g, int w, int h)
      : g_(g), w_(w), h_(h), seen_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}

  bool seen(int x, int y) const { return seen_[index(x, y)] != 0; }

  FlatArea fill_from(int x, int y) {
    FlatArea a;
    a.level = g_[index(x, y)];
    a.x0 = a.x1 = x;
    a.y0 = a.y1 = y;
    stack_.clear();
    stack_.push_back({x, y});
    while (!stack_.empty()) {
      auto [sx, sy] = stack_.back();
      stack_.pop_back();
      if (!joins(sx, sy, a.level)) continue;
      int l = sx, r = sx;
      while (l > 0 && joins(l - 1, sy, a.level)) --l;
      while (r + 1 < w_ && joins(r + 1, sy, a.level)) ++r;
      for (int i = l; i <= r; ++i) seen_[index(i, sy)] = 1;
      a.count += static_cast<std::uint64_t>(r - l + 1);
      a.x0 = std::min(a.x0, l);
      a.x1 = std::max(a.x1, r);
      a.y0 = std::min(a.y0, sy);
      a.y1 = std::max(a.y1, sy);
      for (int ny : {sy - 1, sy + 1}) {
        if (ny < 0 || ny >= h_) continue;
        // One seed for each run of joining pixels along the neighbouring row.
        for (int i = l; i <= r; ++i)
          if (joins(i, ny, a.level) && (i == l || !joins(i - 1, ny, a.level))) stack_.push_back({i, ny});
      }
    }
    return a;
  }

 private:
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + x; }
  bool joins(int x, int y, int level) const {
    const std::size_t i = index(x, y);
    return !seen_[i] && std::abs(g_[i] - level) <= kFlatTolerance;
  }

  const std::vector<std::uint8_t>& g_;
  int w_, h_;
  std::vector<std::uint8_t> seen_;
  std::vector<std::pair<int, int>> stack_;
};

bool near_level(const std::vector<std::uint8_t>& g, int w, int x, int y, int level) {
  return std::abs(g[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x] - level) <= kFlatTolerance;
}

// The thickness (1 to 3 px) of the frame the area is, 0 when it is none: exactly the band
// of that thickness along its bounds, with room inside.
int frame_thickness(const std::vector<std::uint8_t>& g, int w, const FlatArea& a) {
  const int aw = a.width(), ah = a.height();
  for (int t = 1; t <= 3 && 2 * t < std::min(aw, ah); ++t) {
    const std::uint64_t band =
        static_cast<std::uint64_t>(aw) * ah - static_cast<std::uint64_t>(aw - 2 * t) * (ah - 2 * t);
    if (a.count != band) continue;
    // Every pixel of the band at the area's level: the band is connected, so then it is all
    // of the area and the area holds nothing else.
    bool whole = true;
    for (int y = a.y0; y <= a.y1 && whole; ++y) {
      const bool edge_row = y < a.y0 + t || y > a.y1 - t;
      for (int x = a.x0; x <= a.x1 && whole; ++x)
        if (edge_row || x < a.x0 + t || x > a.x1 - t) whole = near_level(g, w, x, y, a.level);
    }
    if (whole) return t;
  }
  return 0;
}

// The median level of the ring of pixels `d` px outside the area's bounds, when most of
// them (three in four) lie near it.
std::optional<int> flat_ring(const std::vector<std::uint8_t>& g, int w, int h, const FlatArea& a, int d) {
  Histogram ring{};
  std::uint32_t n = 0;
  auto add = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    ++ring[g[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x]];
    ++n;
  };
  for (int x = a.x0 - d; x <= a.x1 + d; ++x) {
    add(x, a.y0 - d);
    add(x, a.y1 + d);
  }
  for (int y = a.y0 - d + 1; y <= a.y1 + d - 1; ++y) {
    add(a.x0 - d, y);
    add(a.x1 + d, y);
  }
  if (n == 0) return std::nullopt;
  std::uint32_t acc = 0;
  int median = 0;
  for (int v = 0; v < 256; ++v) {
    acc += ring[static_cast<std::size_t>(v)];
    if (acc * 2 >= n) {
      median = v;
      break;
    }
  }
  std::uint32_t near = 0;
  for (int v = std::max(0, median - kFlatTolerance); v <= std::min(255, median + kFlatTolerance); ++v)
    near += ring[static_cast<std::size_t>(v)];
  if (near * 4 < n * 3) return std::nullopt;
  return median;
}

// The level of the flat ground the area stands alone on: the same just outside it and a few
// pixels further out. The inside of a frame (a hollow cursor, an empty input field) has the
// frame just around it and something else beyond, and is no rectangle on a ground.
std::optional<int> flat_ground(const std::vector<std::uint8_t>& g, int w, int h, const FlatArea& a) {
  auto inner = flat_ring(g, w, h, a, 1);
  if (!inner) return std::nullopt;
  auto outer = flat_ring(g, w, h, a, 4);
  if (!outer || std::abs(*outer - *inner) > kFlatTolerance) return std::nullopt;
  return inner;
}

}  // namespace

int mask_rectangles(std::vector<std::uint8_t>& gray, int w, int h, int line_height) {
  if (line_height <= 0 || w < 3 || h < 3 ||
      gray.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    return 0;
  FlatAreas areas(gray, w, h);
  struct Paint {
    FlatArea area;
    int thickness;  // 0: the whole block
    int level;
  };
  std::vector<Paint> paints;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (areas.seen(x, y)) continue;
      const FlatArea a = areas.fill_from(x, y);
      const int aw = a.width(), ah = a.height();
      if (ah <= line_height || aw * 5 < ah * 2) continue;
      const std::uint64_t box = static_cast<std::uint64_t>(aw) * static_cast<std::uint64_t>(ah);
      int thickness = -1;
      // Solid: the whole box but perhaps its four corner pixels (a rounded block).
      if (std::min(aw, ah) >= 3 && a.count + 4 >= box) {
        bool inside = true;
        for (int yy = a.y0 + 1; yy < a.y1 && inside; ++yy)
          for (int xx = a.x0 + 1; xx < a.x1 && inside; ++xx) inside = near_level(gray, w, xx, yy, a.level);
        if (inside) thickness = 0;
      } else if (ah <= 2 * line_height && aw <= ah) {
        if (int t = frame_thickness(gray, w, a)) thickness = t;
      }
      if (thickness < 0) continue;
      auto ground = flat_ground(gray, w, h, a);
      if (!ground || std::abs(*ground - a.level) < kMinContrast) continue;
      paints.push_back({a, thickness, *ground});
    }
  // Painted once every area is found: the flat areas are read from the unchanged image.
  for (const auto& p : paints) {
    const auto& a = p.area;
    const auto level = static_cast<std::uint8_t>(p.level);
    for (int y = a.y0; y <= a.y1; ++y) {
      std::uint8_t* row = gray.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      const bool edge_row = p.thickness == 0 || y < a.y0 + p.thickness || y > a.y1 - p.thickness;
      for (int x = a.x0; x <= a.x1; ++x)
        if (edge_row || x < a.x0 + p.thickness || x > a.x1 - p.thickness) row[x] = level;
    }
  }
  return static_cast<int>(paints.size());
}

bool normalize_polarity(std::vector<std::uint8_t>& gray) {
  if (gray.empty()) return false;
  const Histogram hist = histogram(gray);
  const auto background = std::max_element(hist.begin(), hist.end()) - hist.begin();
  if (background >= 128) return false;
  for (auto& v : gray) v = static_cast<std::uint8_t>(255 - v);
  return true;
}

int text_line_height(std::span<const std::uint8_t> gray, int w, int h) {
  if (w <= 0 || h <= 0 || gray.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return 0;
  const Histogram hist = histogram(gray);
  const int background =
      static_cast<int>(std::max_element(hist.begin(), hist.end()) - hist.begin());
  // Ink: at least a third of the way from the background to the farthest level present.
  int farthest = 0;
  for (int v = 0; v < 256; ++v)
    if (hist[static_cast<std::size_t>(v)] > 0) farthest = std::max(farthest, std::abs(v - background));
  if (farthest < 24) return 0;
  const int ink = std::max(16, farthest / 3);
  constexpr int kBand = 96, kMinRun = 4;
  std::vector<int> runs;
  for (int x0 = 0; x0 < w; x0 += kBand) {
    const int x1 = std::min(w, x0 + kBand);
    int run = 0;
    for (int y = 0; y <= h; ++y) {
      bool inked = false;
      if (y < h) {
        const std::uint8_t* row = gray.data() + static_cast<std::size_t>(y) * w;
        for (int x = x0; x < x1 && !inked; ++x) inked = std::abs(row[x] - background) >= ink;
      }
      if (inked) {
        ++run;
      } else {
        if (run >= kMinRun) runs.push_back(run);
        run = 0;
      }
    }
  }
  if (runs.empty()) return 0;
  auto mid = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
  std::nth_element(runs.begin(), mid, runs.end());
  return *mid;
}

float enlarge_factor(int line_height) {
  if (line_height <= 0) return 1.0f;
  return std::clamp(kLineTarget / static_cast<float>(line_height), 1.0f, 4.0f);
}

std::pair<int, int> prepared_size(int w, int h, int line_height) {
  if (w <= 0 || h <= 0) return {w, h};
  double s = enlarge_factor(line_height);
  const double area = static_cast<double>(w) * static_cast<double>(h);
  s = std::min(s, std::sqrt(static_cast<double>(kMaxPreparedPixels) / area));
  s = std::min(s, static_cast<double>(platform::kOcrMaxSide) / w);
  if (!(s > 1.0)) return {w, h};
  return {std::max(1, round_half_away(w * s)), std::max(1, round_half_away(h * s))};
}

std::vector<std::uint8_t> to_gray(std::span<const std::uint8_t> rgba, int w, int h) {
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    out[i] = clamp_byte(y);
  }
  return out;
}

std::vector<std::uint8_t> lanczos3(std::span<const std::uint8_t> gray, int w, int h, int nw, int nh) {
  Taps tx = make_taps(w, nw), ty = make_taps(h, nh);
  // Horizontal pass into floats, then the vertical pass into bytes.
  std::vector<float> mid(static_cast<std::size_t>(nw) * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = gray.data() + static_cast<std::size_t>(y) * w;
    float* out = mid.data() + static_cast<std::size_t>(y) * nw;
    for (int x = 0; x < nw; ++x) {
      const float* wt = &tx.weights[static_cast<std::size_t>(x) * tx.width];
      const std::uint8_t* src = row + tx.first[static_cast<std::size_t>(x)];
      float acc = 0;
      for (int k = 0, n = tx.count[static_cast<std::size_t>(x)]; k < n; ++k) acc += wt[k] * src[k];
      out[x] = acc;
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(nw) * nh);
  std::vector<float> acc(static_cast<std::size_t>(nw));
  for (int y = 0; y < nh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.f);
    const float* wt = &ty.weights[static_cast<std::size_t>(y) * ty.width];
    const int first = ty.first[static_cast<std::size_t>(y)];
    for (int k = 0, n = ty.count[static_cast<std::size_t>(y)]; k < n; ++k) {
      const float* src = mid.data() + static_cast<std::size_t>(first + k) * nw;
      const float f = wt[k];
      for (int x = 0; x < nw; ++x) acc[static_cast<std::size_t>(x)] += f * src[x];
    }
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * nw;
    for (int x = 0; x < nw; ++x) dst[x] = clamp_byte(acc[static_cast<std::size_t>(x)]);
  }
  return out;
}

Histogram histogram(std::span<const std::uint8_t> gray) {
  Histogram h{};
  for (std::uint8_t v : gray) ++h[v];
  return h;
}

std::uint32_t tail_threshold(std::uint32_t n) {
  return static_cast<std::uint32_t>(static_cast<float>(std::max<std::uint32_t>(n, 1)) * 0.01f);
}

Levels stretch_levels(const Histogram& h, std::uint32_t n) {
  const std::uint64_t t = tail_threshold(n);
  Levels l{0, 255};
  std::uint64_t acc = 0;
  for (int i = 0; i < 256; ++i) {
    acc += h[static_cast<std::size_t>(i)];
    if (acc > t) {
      l.low = i;
      break;
    }
  }
  acc = 0;
  for (int i = 255; i >= 0; --i) {
    acc += h[static_cast<std::size_t>(i)];
    if (acc > t) {
      l.high = i;
      break;
    }
  }
  return l;
}

void stretch(std::vector<std::uint8_t>& gray, Levels l) {
  if (l.high <= l.low || gray.empty()) return;
  const float low = static_cast<float>(l.low);
  const float k = 255.0f / static_cast<float>(l.high - l.low);
  std::array<std::uint8_t, 256> map{};
  for (int v = 0; v < 256; ++v) {
    float r = (static_cast<float>(v) - low) * k;
    map[static_cast<std::size_t>(v)] = r <= 0.f ? 0 : (r >= 255.f ? 255 : static_cast<std::uint8_t>(r));
  }
  for (auto& v : gray) v = map[v];
}

std::optional<GrayImage> prepare_ocr_gray(std::span<const std::uint8_t> bytes) {
  auto img = imaging::decode_image(bytes);
  if (!img) return std::nullopt;
  GrayImage g;
  const int w = img->width, h = img->height;
  g.pixels = to_gray(img->rgba, w, h);
  *img = {};
  const int line_height = text_line_height(g.pixels, w, h);
  mask_rectangles(g.pixels, w, h, line_height);
  normalize_polarity(g.pixels);
  auto [nw, nh] = prepared_size(w, h, line_height);
  if (nw != w || nh != h) g.pixels = lanczos3(g.pixels, w, h, nw, nh);
  g.width = nw;
  g.height = nh;
  const auto n = static_cast<std::uint32_t>(static_cast<std::uint64_t>(nw) * static_cast<std::uint64_t>(nh));
  stretch(g.pixels, stretch_levels(histogram(g.pixels), n));
  return g;
}

std::vector<std::uint8_t> prepare_ocr_png(std::span<const std::uint8_t> bytes) {
  auto g = prepare_ocr_gray(bytes);
  if (!g) return {bytes.begin(), bytes.end()};
  auto png = imaging::encode_png_gray(g->pixels, g->width, g->height);
  if (!png) return {bytes.begin(), bytes.end()};
  return std::move(*png);
}

}  // namespace lv::ocr
