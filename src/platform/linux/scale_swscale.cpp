// RGBA to RGBA bilinear scaling through libswscale; the context is kept while the sizes stay.
extern "C" {
#include <libswscale/swscale.h>
}

#include <sched.h>

#include "platform/recording_media.h"

namespace lv::platform {

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

struct RgbaScaler::Impl {
  SwsContext* ctx = nullptr;
  std::uint32_t sw = 0, sh = 0, dw = 0, dh = 0;
  ~Impl() { sws_freeContext(ctx); }
};

RgbaScaler::RgbaScaler() : impl_(std::make_unique<Impl>()) {}
RgbaScaler::~RgbaScaler() = default;

bool RgbaScaler::scale(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh,
                       std::uint8_t* dst, std::uint32_t dw, std::uint32_t dh) {
  if (!src || !dst || sw == 0 || sh == 0 || dw == 0 || dh == 0) return false;
  if (sw > 16384 || sh > 16384 || dw > 16384 || dh > 16384) return false;
  Impl& m = *impl_;
  if (!m.ctx || m.sw != sw || m.sh != sh || m.dw != dw || m.dh != dh) {
    sws_freeContext(m.ctx);
    m.ctx = sws_getContext(int(sw), int(sh), AV_PIX_FMT_RGBA, int(dw), int(dh), AV_PIX_FMT_RGBA,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
    m.sw = sw, m.sh = sh, m.dw = dw, m.dh = dh;
    if (!m.ctx) return false;
  }
  const std::uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
  int in_stride[4] = {int(sw * 4), 0, 0, 0};
  std::uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
  int out_stride[4] = {int(dw * 4), 0, 0, 0};
  return sws_scale(m.ctx, in, in_stride, 0, int(sh), out, out_stride) == int(dh);
}

}  // namespace lv::platform
