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

}  // namespace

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
  return std::clamp(32.0f / static_cast<float>(line_height), 1.0f, 4.0f);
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
    map[static_cast<std::size_t>(v)] = r <= 0.f ? 0 : r >= 255.f ? 255 : static_cast<std::uint8_t>(r);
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
  auto [nw, nh] = prepared_size(w, h, text_line_height(g.pixels, w, h));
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
