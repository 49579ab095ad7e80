// The program side of the recording back-ends that live in lumivane-media.so: the module is
// loaded on the first MP4 writer, scaled picture, hardware question or sound stream, and
// these forward.
#include "platform/linux/media_module.h"
#include "platform/linux/module_loader.h"

namespace lv::platform {

Result<const MediaModule*> media_module() { return module_table<MediaModule>(kMediaModuleFile, kMediaModuleEntry); }

Result<std::unique_ptr<Mp4Writer>> open_mp4_writer(const Mp4Settings& settings) {
  auto m = media_module();
  if (!m) return err("recording unavailable: " + m.error());
  return (*m)->open_mp4_writer(settings);
}

Result<Mp4Finished> finish_interrupted_mp4(const std::filesystem::path& in, const std::filesystem::path& out) {
  auto m = media_module();
  if (!m) return err("recording unavailable: " + m.error());
  return (*m)->finish_interrupted_mp4(in, out);
}

Result<std::unique_ptr<AudioLoopback>> open_default_output_loopback() {
  auto m = media_module();
  if (!m) return err("recording unavailable: " + m.error());
  return (*m)->open_output_loopback();
}

// The scaler of the module, made on the first picture: a recording's handlers make their
// scaler before anything is scaled, and a GIF encoder's may never scale at all.
struct RgbaScaler::Impl {
  unsigned threads = 1;
  std::unique_ptr<ScalerBackend> backend;
};

RgbaScaler::RgbaScaler(unsigned threads) : impl_(std::make_unique<Impl>()) { impl_->threads = threads; }
RgbaScaler::~RgbaScaler() = default;

bool RgbaScaler::scale(const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h, std::uint8_t* dst,
                       std::uint32_t dst_w, std::uint32_t dst_h) {
  if (!impl_->backend) {
    auto m = media_module();
    if (!m) return false;
    impl_->backend = (*m)->make_scaler(impl_->threads);
  }
  return impl_->backend->scale(src, src_w, src_h, dst, dst_w, dst_h);
}

}  // namespace lv::platform
