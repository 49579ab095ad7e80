// RGBA to RGBA bilinear scaling through libswscale; the contexts are kept while the sizes
// stay. The picture is scaled into planar RGBA and packed again: the same bytes as scaling
// the packed pixels directly, in about half the time (libswscale's packed-to-packed road is
// the slow one). With more than one thread, libswscale's own slice threads share each step.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <vector>

#include "platform/linux/media_module.h"
#include "platform/linux/swscale_context.h"

namespace lv::platform {

// The caller owns the context and frees it with sws_freeContext; null means that allocation, an
// option or the set-up failed. The options are set one by one because the thread count has to be
// known before sws_init_context builds the context.
SwsContext* make_sws_context(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df, unsigned threads) {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  const bool set = av_opt_set_int(c, "srcw", sw, 0) >= 0 && av_opt_set_int(c, "srch", sh, 0) >= 0 &&
                   av_opt_set_int(c, "src_format", sf, 0) >= 0 && av_opt_set_int(c, "dstw", dw, 0) >= 0 &&
                   av_opt_set_int(c, "dsth", dh, 0) >= 0 && av_opt_set_int(c, "dst_format", df, 0) >= 0 &&
                   av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) >= 0 &&
                   av_opt_set_int(c, "threads", threads, 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

namespace {

// Given as the buffer's free callback: with none, av_buffer_create falls back to av_free, which
// would free memory that belongs to the caller.
void keep_buffer(void*, std::uint8_t*) {}

// A frame over memory the caller owns (the threaded road wants counted buffers).
bool wrap(AVFrame* f, int w, int h, AVPixelFormat fmt, std::uint8_t* const data[4], const int stride[4], std::size_t bytes) {
  av_frame_unref(f);
  f->width = w;
  f->height = h;
  f->format = fmt;
  // One buffer starting at data[0] stands for all the planes, which works because they lie in a
  // single block of `bytes`. An output frame without a buffer would make libswscale allocate its
  // own, and the result would not reach the caller's memory.
  f->buf[0] = av_buffer_create(data[0], bytes, keep_buffer, nullptr, 0);
  if (!f->buf[0]) return false;
  for (int i = 0; i < 4; ++i) {
    f->data[i] = data[i];
    f->linesize[i] = stride[i];
  }
  return true;
}

// What is kept between calls: both contexts, the planar picture between them and the sizes they
// were made for.
struct Contexts {
  unsigned threads = 1;
  SwsContext* scale = nullptr;  // packed source -> planar, resized
  SwsContext* pack = nullptr;   // planar -> packed, same size
  AVFrame* in = nullptr;
  AVFrame* mid = nullptr;
  AVFrame* out = nullptr;
  // Four planes of dw * dh bytes each, back to back: 640 x 360 needs 4 * 230,400 = 921,600 bytes.
  std::vector<std::uint8_t> planes;
  std::uint32_t sw = 0, sh = 0, dw = 0, dh = 0;
  // sws_freeContext accepts null. Clearing the pointers prevents a second free and tells scale to
  // build the contexts again.
  void reset() {
    sws_freeContext(scale);
    sws_freeContext(pack);
    scale = pack = nullptr;
  }
  ~Contexts() {
    reset();
    av_frame_free(&in);
    av_frame_free(&mid);
    av_frame_free(&out);
  }
  // One step through the slice threads; the frames only borrow the memory.
  bool run(SwsContext* c, const std::uint8_t* const from[4], const int from_stride[4], int fw, int fh,
           AVPixelFormat ff, std::size_t from_bytes, std::uint8_t* const to[4], const int to_stride[4], int tw, int th,
           AVPixelFormat tf, std::size_t to_bytes) {
    // Made on first use, so the single-threaded road allocates no frames, and then reused for both
    // steps of later calls.
    if (!in) in = av_frame_alloc();
    if (!out) out = av_frame_alloc();
    if (!in || !out) return false;
    // AVFrame has no const data pointers; the source is only read.
    std::uint8_t* src[4] = {const_cast<std::uint8_t*>(from[0]), const_cast<std::uint8_t*>(from[1]),
                            const_cast<std::uint8_t*>(from[2]), const_cast<std::uint8_t*>(from[3])};
    const bool ok = wrap(in, fw, fh, ff, src, from_stride, from_bytes) && wrap(out, tw, th, tf, to, to_stride, to_bytes) &&
                    sws_scale_frame(c, out, in) >= 0;
    // Done on failure too, so no frame holds pointers into the caller's memory once the call is
    // over.
    av_frame_unref(in);
    av_frame_unref(out);
    return ok;
  }
};

class SwsScaler : public ScalerBackend {
 public:
  // 0 threads counts as 1, which selects the direct sws_scale calls.
  explicit SwsScaler(unsigned threads) { m_.threads = std::max(1u, threads); }
  bool scale(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst, std::uint32_t dw,
             std::uint32_t dh) override;

 private:
  // Each call works in these shared contexts and planes, so two threads must not scale through one
  // object at the same time.
  Contexts m_;
};

bool SwsScaler::scale(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst,
                      std::uint32_t dw, std::uint32_t dh) {
  if (!src || !dst || sw == 0 || sh == 0 || dw == 0 || dh == 0) return false;
  // The limit also keeps the int arithmetic in range: the widest row is 16384 * 4 = 65,536 bytes,
  // and the largest picture 2^30.
  if (sw > 16384 || sh > 16384 || dw > 16384 || dh > 16384) return false;
  Contexts& m = m_;
  // Any changed size rebuilds both contexts. The null checks matter after a failed build, whose
  // sizes were recorded all the same: without them, the next call of that size would use a missing
  // context.
  if (!m.scale || !m.pack || m.sw != sw || m.sh != sh || m.dw != dw || m.dh != dh) {
    m.reset();
    m.scale = make_sws_context(int(sw), int(sh), AV_PIX_FMT_RGBA, int(dw), int(dh), AV_PIX_FMT_GBRAP, m.threads);
    m.pack = make_sws_context(int(dw), int(dh), AV_PIX_FMT_GBRAP, int(dw), int(dh), AV_PIX_FMT_RGBA, m.threads);
    m.sw = sw, m.sh = sh, m.dw = dw, m.dh = dh;
    if (!m.scale || !m.pack) return false;
    m.planes.resize(std::size_t(dw) * dh * 4);
  }
  const std::size_t plane = std::size_t(dw) * dh;
  std::uint8_t* p = m.planes.data();
  std::uint8_t* planar[4] = {p, p + plane, p + 2 * plane, p + 3 * plane};
  // The planes have no padding, so each stride is the width and each plane starts where the one
  // before it ends.
  const int planar_stride[4] = {int(dw), int(dw), int(dw), int(dw)};
  const std::uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
  const int in_stride[4] = {int(sw * 4), 0, 0, 0};
  const std::uint8_t* planar_in[4] = {planar[0], planar[1], planar[2], planar[3]};
  std::uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
  const int out_stride[4] = {int(dw * 4), 0, 0, 0};
  // The slice threads are reached through frames, not through sws_scale. Packing starts only if
  // the resize succeeded, since it reads the planes the resize filled.
  if (m.threads > 1)
    return m.run(m.scale, in, in_stride, int(sw), int(sh), AV_PIX_FMT_RGBA, std::size_t(sw) * sh * 4, planar,
                 planar_stride, int(dw), int(dh), AV_PIX_FMT_GBRAP, plane * 4) &&
           m.run(m.pack, planar_in, planar_stride, int(dw), int(dh), AV_PIX_FMT_GBRAP, plane * 4, out, out_stride,
                 int(dw), int(dh), AV_PIX_FMT_RGBA, plane * 4);
  // sws_scale returns the number of rows it wrote; anything but the full height counts as a
  // failure. `dst` is written by the second step only.
  if (sws_scale(m.scale, in, in_stride, 0, int(sh), planar, planar_stride) != int(dh)) return false;
  return sws_scale(m.pack, planar_in, planar_stride, 0, int(dh), out, out_stride) == int(dh);
}

}  // namespace

std::unique_ptr<ScalerBackend> make_swscale_scaler(unsigned threads) { return std::make_unique<SwsScaler>(threads); }

}  // namespace lv::platform
