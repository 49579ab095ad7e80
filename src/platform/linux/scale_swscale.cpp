// RGBA to RGBA bilinear scaling through libswscale; the contexts are kept while the sizes
// stay. The picture is scaled into planar RGBA and packed again: the same bytes as scaling
// the packed pixels directly, in about half the time (libswscale's packed-to-packed road is
// the slow one).
extern "C" {
#include <libswscale/swscale.h>
}

#include <sched.h>

#include <vector>

#include "platform/recording_media.h"

namespace lv::platform {

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

struct RgbaScaler::Impl {
  SwsContext* scale = nullptr;  // packed source -> planar, resized
  SwsContext* pack = nullptr;   // planar -> packed, same size
  std::vector<std::uint8_t> planes;
  std::uint32_t sw = 0, sh = 0, dw = 0, dh = 0;
  void reset() {
    sws_freeContext(scale);
    sws_freeContext(pack);
    scale = pack = nullptr;
  }
  ~Impl() { reset(); }
};

RgbaScaler::RgbaScaler() : impl_(std::make_unique<Impl>()) {}
RgbaScaler::~RgbaScaler() = default;

bool RgbaScaler::scale(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh,
                       std::uint8_t* dst, std::uint32_t dw, std::uint32_t dh) {
  if (!src || !dst || sw == 0 || sh == 0 || dw == 0 || dh == 0) return false;
  if (sw > 16384 || sh > 16384 || dw > 16384 || dh > 16384) return false;
  Impl& m = *impl_;
  if (!m.scale || !m.pack || m.sw != sw || m.sh != sh || m.dw != dw || m.dh != dh) {
    m.reset();
    m.scale = sws_getContext(int(sw), int(sh), AV_PIX_FMT_RGBA, int(dw), int(dh), AV_PIX_FMT_GBRAP,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    m.pack = sws_getContext(int(dw), int(dh), AV_PIX_FMT_GBRAP, int(dw), int(dh), AV_PIX_FMT_RGBA,
                            SWS_BILINEAR, nullptr, nullptr, nullptr);
    m.sw = sw, m.sh = sh, m.dw = dw, m.dh = dh;
    if (!m.scale || !m.pack) return false;
    m.planes.resize(std::size_t(dw) * dh * 4);
  }
  const std::size_t plane = std::size_t(dw) * dh;
  std::uint8_t* p = m.planes.data();
  std::uint8_t* planar[4] = {p, p + plane, p + 2 * plane, p + 3 * plane};
  const int planar_stride[4] = {int(dw), int(dw), int(dw), int(dw)};
  const std::uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
  const int in_stride[4] = {int(sw * 4), 0, 0, 0};
  if (sws_scale(m.scale, in, in_stride, 0, int(sh), planar, planar_stride) != int(dh)) return false;
  const std::uint8_t* planar_in[4] = {planar[0], planar[1], planar[2], planar[3]};
  std::uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
  const int out_stride[4] = {int(dw * 4), 0, 0, 0};
  return sws_scale(m.pack, planar_in, planar_stride, 0, int(dh), out, out_stride) == int(dh);
}

}  // namespace lv::platform
