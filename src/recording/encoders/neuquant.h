#pragma once
// NeuQuant neural-network colour quantization (Dekker), the variant with an alpha channel:
// learning over RGBA pixels, the learned palette, and the nearest-index search that starts
// at the entry indexed by green.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lv::recording {

class NeuQuant {
 public:
  // Trains `colors` neurons (at least 1) on RGBA bytes with sampling factor 1 (every
  // pixel) … 30 (coarsest). Samples below 1,509 bytes are learned with factor 1.
  NeuQuant(std::span<const std::uint8_t> rgba, std::uint32_t sample_factor, std::size_t colors);

  // The palette as R, G, B triples in the network's order.
  std::vector<std::uint8_t> palette_rgb() const;
  // Index of the nearest entry (squared distance over R, G, B and alpha).
  std::uint8_t index_of(int r, int g, int b, int a) const;
  std::size_t size() const { return net_.size(); }

 private:
  struct Neuron {
    double r, g, b, a;
  };
  struct Entry {
    int r, g, b, a;
  };
  void learn(std::span<const std::uint8_t> rgba, std::uint32_t sample_factor);
  int contest(double r, double g, double b, double a);
  void alter_single(double alpha, int i, const Neuron& q);
  void alter_neighbours(double alpha, int rad, int i, const Neuron& q);
  void build_index();

  std::vector<Neuron> net_;
  std::vector<double> bias_, freq_;
  std::vector<Entry> map_;
  std::array<int, 256> green_index_{};
};

}  // namespace lv::recording
