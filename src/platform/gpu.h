#pragma once
// What the graphics hardware offers: a hardware H.264 encoder (VA-API on a render node, or
// NVENC) and the PCI vendor of the boot graphics card. Both read only; no state is kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/recording_media.h"

namespace lv::platform {

// What the probe needs of the machine; the real one asks libva and FFmpeg (through
// lumivane-media.so: without it, no encoder is offered) and the loader.
struct HwProbeEnv {
  std::filesystem::path dri_dir = "/dev/dri";
  // Whether the render node's VA driver offers an H.264 encode entry point; nullopt when
  // the node cannot be opened at all.
  std::function<std::optional<bool>(const std::filesystem::path& node)> va_h264_encode;
  std::function<bool(const char* encoder)> has_encoder;  // FFmpeg offers it
  std::function<bool()> nvenc_driver;                    // libnvidia-encode loads
};
HwProbeEnv real_hw_probe_env();

struct HwProbe {
  bool failed = false;     // the probe could not run (counts as present)
  std::string vaapi_node;  // a render node with an H.264 VA-API encoder
  bool nvenc = false;
  bool present() const { return failed || !vaapi_node.empty() || nvenc; }
};
// Asks has_encoder only when its answer counts (a render node, an unreadable device folder,
// the NVENC driver): a machine without any answers without loading FFmpeg.
HwProbe probe_hw_encoders(const HwProbeEnv& env);

// true when a hardware H.264 encoder is offered, or when the question cannot be answered.
bool check_hw_video_encoder();
// The encoder an MP4 recording asks for: VA-API first, then NVENC, else libx264.
Mp4Video preferred_h264_encoder(const HwProbe& probe);

// "amd", "intel", "nvidia" or "" for a PCI vendor id.
std::string vendor_name(std::uint32_t pci_vendor);
// The vendor of the boot graphics card (card*/device/boot_vga "1"), else of the
// lowest-numbered card, under <sys_root>/class/drm; "" when nothing tells.
std::string gpu_vendor(const std::filesystem::path& sys_root = "/sys");

}  // namespace lv::platform
