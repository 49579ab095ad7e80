/*
 * Trains a small self-organising network on RGBA samples and turns it into a palette with a quick
 * nearest-entry search. The constructor does the work in a fixed order: it spreads the neurons
 * along a grey ramp, lets learn() pull them towards sampled pixels, rounds them into map_, and has
 * build_index() sort that map by green. The index search relies on this sorting. palette_rgb() and
 * index_of() both use the sorted order, so an index from one addresses the matching triple from
 * the other.
 */
#include "recording/encoders/neuquant.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lv::recording {

namespace {
constexpr int kCycles = 100;
constexpr int kRadiusDec = 30;
constexpr int kInitAlpha = 1 << 10;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr std::size_t kPrimes[] = {499, 491, 487, 503};
// Below this many sample bytes every pixel is learned.
constexpr std::size_t kMinSampleBytes = 1509;
}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, std::uint32_t sample_factor,
                   std::size_t colors) {
  // Zero colours become one neuron, which keeps the divisions by n below defined.
  const std::size_t n = std::max<std::size_t>(colors, 1);
  net_.resize(n);
  bias_.assign(n, 0.0);
  freq_.assign(n, 1.0 / static_cast<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // An even grey ramp: with 64 neurons, number 10 starts at 10 * 256 / 64 = 40 in R, G and B.
    double v = static_cast<double>(i) * 256.0 / static_cast<double>(n);
    // The first neurons start translucent so that transparent colours find a home.
    double a = i < 16 ? static_cast<double>(i * 16) : 255.0;
    net_[i] = {v, v, v, a};
  }
  learn(rgba, sample_factor);
  map_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto c = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
    map_[i] = {c(net_[i].r), c(net_[i].g), c(net_[i].b), c(net_[i].a)};
  }
  build_index();
}

// Moves the neuron the fraction alpha of the way to q. At alpha 1, the rate of the first learning
// step, it lands exactly on the sample.
void NeuQuant::alter_single(double alpha, int i, const Neuron& q) {
  Neuron& n = net_[static_cast<std::size_t>(i)];
  n.r -= alpha * (n.r - q.r);
  n.g -= alpha * (n.g - q.g);
  n.b -= alpha * (n.b - q.b);
  n.a -= alpha * (n.a - q.a);
}

// Pulls the neurons on both sides of i with a strength that falls with distance m. With rad 3 the
// nearest pair gets 8/9 of alpha and the next 5/9; lo and hi are exclusive, so the pair at
// distance 3, whose share would be 0, is left out. rad must not be 0, since its square is the
// divisor.
void NeuQuant::alter_neighbours(double alpha, int rad, int i, const Neuron& q) {
  const int size = static_cast<int>(net_.size());
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, size);
  int j = i + 1, k = i - 1, m = 1;
  const double rad2 = static_cast<double>(rad) * rad;
  while (j < hi || k > lo) {
    double a = alpha * (rad2 - static_cast<double>(m) * m) / rad2;
    ++m;
    if (j < hi) alter_single(a, j++, q);
    if (k > lo) alter_single(a, k--, q);
  }
}

// Returns the winner after bias, yet books the win on the plainly nearest neuron. Each round a
// neuron's bias grows by its frequency, and the nearest one then loses kBetaGamma = 1. Neurons
// that are often nearest are thus held back, and idle ones get their turn to learn.
int NeuQuant::contest(double r, double g, double b, double a) {
  double best = std::numeric_limits<double>::max(), best_bias = best;
  int best_pos = 0, best_bias_pos = 0;
  for (std::size_t i = 0; i < net_.size(); ++i) {
    const Neuron& n = net_[i];
    double d = std::abs(n.r - r) + std::abs(n.g - g) + std::abs(n.b - b) + std::abs(n.a - a);
    if (d < best) {
      best = d;
      best_pos = static_cast<int>(i);
    }
    double bd = d - bias_[i];
    if (bd < best_bias) {
      best_bias = bd;
      best_bias_pos = static_cast<int>(i);
    }
    double bf = kBeta * freq_[i];
    freq_[i] -= bf;
    bias_[i] += bf * kGamma;
  }
  freq_[static_cast<std::size_t>(best_pos)] += kBeta;
  bias_[static_cast<std::size_t>(best_pos)] -= kBetaGamma;
  return best_bias_pos;
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, std::uint32_t sample_factor) {
  const std::size_t pixels = rgba.size() / 4;
  if (pixels == 0) return;
  std::uint32_t factor = std::clamp<std::uint32_t>(sample_factor, 1, 30);
  if (rgba.size() < kMinSampleBytes) factor = 1;
  // At least one learning step per sample pixel at factor 1, and at least one in all.
  const std::size_t steps = std::max<std::size_t>(pixels / factor, 1);
  // The rate falls more slowly for sparse sampling: the divisor is 30 at factor 1 and 30 + 29 / 3
  // = 39 at factor 30.
  const int alpha_dec = 30 + static_cast<int>((factor - 1) / 3);
  // Spreads about kCycles decay steps over the run. The minimum of 1 keeps the modulo below from
  // dividing by zero when there are fewer than 100 steps.
  const std::size_t delta = std::max<std::size_t>(steps / kCycles, 1);
  int alpha = kInitAlpha;
  // 256 neurons give 32 * 64 = 2048, a radius of 32. Below 16 neurons the radius is at most 1 and
  // becomes 0, so only winners move.
  int bias_radius = static_cast<int>(net_.size() / 8) * kRadiusBias;
  int rad = bias_radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  std::size_t step = kPrimes[3];
  // A prime that does not divide the pixel count makes the walk reach every pixel before it
  // repeats one. For 998 pixels 499 divides, so 491 is taken.
  for (std::size_t p : kPrimes) {
    if (pixels % p != 0) {
      step = p;
      break;
    }
  }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < steps;) {
    const std::uint8_t* px = rgba.data() + pos * 4;
    Neuron q{double(px[0]), double(px[1]), double(px[2]), double(px[3])};
    int j = contest(q.r, q.g, q.b, q.a);
    double a = static_cast<double>(alpha) / kInitAlpha;
    alter_single(a, j, q);
    if (rad > 0) alter_neighbours(a, rad, j, q);
    pos = (pos + step) % pixels;
    ++i;
    if (i % delta == 0) {
      // Integer division: 1024 becomes 1024 - 34 = 990 at factor 1, and the rate stops falling
      // once it is below alpha_dec, so it never reaches 0.
      alpha -= alpha / alpha_dec;
      bias_radius -= bias_radius / kRadiusDec;
      rad = bias_radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
    }
  }
}

// Sorts the map by green and records where each green value starts.
void NeuQuant::build_index() {
  const int size = static_cast<int>(map_.size());
  int previous = 0, start = 0;
  for (int i = 0; i < size; ++i) {
    int small = i;
    for (int j = i + 1; j < size; ++j)
      if (map_[static_cast<std::size_t>(j)].g < map_[static_cast<std::size_t>(small)].g) small = j;
    std::swap(map_[static_cast<std::size_t>(i)], map_[static_cast<std::size_t>(small)]);
    int g = map_[static_cast<std::size_t>(i)].g;
    if (g != previous) {
      // A green that occurs points to the middle of its run, a missing one to the first entry of
      // the next higher green. For greens 10, 10, 20, value 10 gets (0 + 2) >> 1 = 1 and values 11
      // to 19 get 2.
      green_index_[static_cast<std::size_t>(previous)] = (start + i) >> 1;
      for (int k = previous + 1; k < g; ++k) green_index_[static_cast<std::size_t>(k)] = i;
      previous = g;
      start = i;
    }
  }
  green_index_[static_cast<std::size_t>(previous)] = (start + size - 1) >> 1;
  for (int k = previous + 1; k < 256; ++k) green_index_[static_cast<std::size_t>(k)] = size - 1;
}

// Walks outwards from the green start in both directions until each side gives up. On a tie the
// entry tried first stays. The result fits its byte only while the palette has at most 256
// entries.
std::uint8_t NeuQuant::index_of(int r, int g, int b, int a) const {
  const int size = static_cast<int>(map_.size());
  int best_d = std::numeric_limits<int>::max(), best = 0;
  int i = green_index_[static_cast<std::size_t>(std::clamp(g, 0, 255))];
  int j = i - 1;
  auto try_entry = [&](int idx) {
    const Entry& e = map_[static_cast<std::size_t>(idx)];
    int d = (e.g - g) * (e.g - g);
    if (d >= best_d) return false;  // every entry further out on this side is worse
    d += (e.r - r) * (e.r - r);
    if (d < best_d) {
      d += (e.b - b) * (e.b - b);
      if (d < best_d) {
        d += (e.a - a) * (e.a - a);
        if (d < best_d) {
          best_d = d;
          best = idx;
        }
      }
    }
    return true;
  };
  while (i < size || j >= 0) {
    if (i < size) i = try_entry(i) ? i + 1 : size;
    if (j >= 0) j = try_entry(j) ? j - 1 : -1;
  }
  return static_cast<std::uint8_t>(best);
}

std::vector<std::uint8_t> NeuQuant::palette_rgb() const {
  std::vector<std::uint8_t> out;
  out.reserve(map_.size() * 3);
  for (const Entry& e : map_) {
    out.push_back(static_cast<std::uint8_t>(e.r));
    out.push_back(static_cast<std::uint8_t>(e.g));
    out.push_back(static_cast<std::uint8_t>(e.b));
  }
  return out;
}

}  // namespace lv::recording
