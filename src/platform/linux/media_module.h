#pragma once
// The table of lumivane-media.so: the FFmpeg, libva and PulseAudio halves of the recording
// back-ends (recording_media.h, gpu.h, recording_capture.h), whose program-side functions
// load the module on first use and forward here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/result.h"
#include "platform/linux/module_host.h"
#include "platform/recording_capture.h"
#include "platform/recording_media.h"

namespace lv::platform {

inline constexpr const char* kMediaModuleFile = "lumivane-media.so";
inline constexpr const char* kMediaModuleEntry = "lumivane_media_module";

// The libswscale scaler behind RgbaScaler (same contract as RgbaScaler::scale).
class ScalerBackend {
 public:
  virtual ~ScalerBackend() = default;
  virtual bool scale(const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h, std::uint8_t* dst,
                     std::uint32_t dst_w, std::uint32_t dst_h) = 0;
};

struct MediaModule {
  Result<std::unique_ptr<Mp4Writer>> (*open_mp4_writer)(const Mp4Settings& settings) = nullptr;
  std::unique_ptr<ScalerBackend> (*make_scaler)(unsigned threads) = nullptr;
  // HwProbeEnv's has_encoder and va_h264_encode of the real machine.
  bool (*has_encoder)(const char* name) = nullptr;
  std::optional<bool> (*va_h264_encode)(const std::filesystem::path& node) = nullptr;
  Result<std::unique_ptr<AudioLoopback>> (*open_output_loopback)() = nullptr;
  Result<Mp4Finished> (*finish_interrupted_mp4)(const std::filesystem::path& in, const std::filesystem::path& out) =
      nullptr;
};

// Module side, one per source file of the module.
Result<std::unique_ptr<Mp4Writer>> ffmpeg_open_mp4_writer(const Mp4Settings& settings);
std::unique_ptr<ScalerBackend> make_swscale_scaler(unsigned threads);
bool ffmpeg_has_encoder(const char* name);
std::optional<bool> va_h264_encode(const std::filesystem::path& node);
Result<std::unique_ptr<AudioLoopback>> pulse_open_output_loopback();
Result<Mp4Finished> ffmpeg_finish_interrupted_mp4(const std::filesystem::path& in, const std::filesystem::path& out);

// Program side: the module, loaded on the first call; the error is "cannot load
// lumivane-media.so: …".
Result<const MediaModule*> media_module();

}  // namespace lv::platform
