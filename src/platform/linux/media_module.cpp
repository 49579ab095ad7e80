// The entry of lumivane-media.so: the table the program's recording back-ends forward to.
#include "platform/linux/media_module.h"

namespace lv::platform {
namespace {

constexpr MediaModule kTable{ffmpeg_open_mp4_writer, make_swscale_scaler, ffmpeg_has_encoder, va_h264_encode,
                             pulse_open_output_loopback, ffmpeg_finish_interrupted_mp4};

}  // namespace
}  // namespace lv::platform

extern "C" __attribute__((visibility("default"))) const void* lumivane_media_module(const lv::platform::ModuleHost* host) {
  return lv::platform::adopt_module_host(host) ? &lv::platform::kTable : nullptr;
}
