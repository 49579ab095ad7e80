// The hardware H.264 encoder probe (libva on the render nodes and FFmpeg's encoder list,
// both asked through lumivane-media.so, and the NVENC driver library) and the graphics
// vendor from sysfs.
#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/gpu.h"
#include "platform/linux/media_module.h"

namespace lv::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  if (!in || !std::getline(in, s)) return std::nullopt;
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The number of "cardN", or nullopt for other entries (connectors such as card0-HDMI-A-1).
std::optional<unsigned> card_number(const std::string& name) {
  if (name.size() < 5 || name.compare(0, 4, "card") != 0) return std::nullopt;
  unsigned n = 0;
  for (std::size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 100000) return std::nullopt;
    n = n * 10 + unsigned(name[i] - '0');
  }
  return n;
}

}  // namespace

HwProbeEnv real_hw_probe_env() {
  HwProbeEnv env;
  // Without the module nothing is offered: no encoder is known, and no node is asked.
  env.va_h264_encode = [](const fs::path& node) -> std::optional<bool> {
    auto m = media_module();
    return m ? (*m)->va_h264_encode(node) : std::optional<bool>(false);
  };
  env.has_encoder = [](const char* name) {
    auto m = media_module();
    return m && (*m)->has_encoder(name);
  };
  env.nvenc_driver = [] {
    void* h = dlopen("libnvidia-encode.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (h) dlclose(h);
    return h != nullptr;
  };
  return env;
}

HwProbe probe_hw_encoders(const HwProbeEnv& env) {
  HwProbe r;
  // The cheap questions first: FFmpeg's encoder list is asked only when its answer counts
  // (a render node to ask, a device folder that cannot be read, the NVENC driver), so a
  // machine without any of them answers without loading FFmpeg at all.
  std::error_code ec;
  std::vector<fs::path> nodes;
  bool unreadable = false;
  fs::directory_iterator it(env.dri_dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    unreadable = true;
  } else if (!ec) {
    for (const auto& e : it)
      if (e.path().filename().string().rfind("renderD", 0) == 0) nodes.push_back(e.path());
    std::sort(nodes.begin(), nodes.end());
  }
  if ((unreadable || !nodes.empty()) && env.has_encoder("h264_vaapi")) {
    r.failed = unreadable;  // a device folder we cannot read: the question has no answer
    for (const auto& n : nodes) {
      auto has = env.va_h264_encode(n);
      if (!has) {
        r.failed = true;  // a render node we may not open
      } else if (*has) {
        r.vaapi_node = n.string();
        break;
      }
    }
  }
  r.nvenc = env.nvenc_driver() && env.has_encoder("h264_nvenc");
  return r;
}

bool check_hw_video_encoder() { return probe_hw_encoders(real_hw_probe_env()).present(); }

Mp4Video preferred_h264_encoder(const HwProbe& probe) {
  Mp4Video v;
  if (!probe.vaapi_node.empty()) {
    v.kind = Mp4Video::Kind::Vaapi;
    v.render_node = probe.vaapi_node;
  } else if (probe.nvenc) {
    v.kind = Mp4Video::Kind::Nvenc;
  }
  return v;
}

std::string vendor_name(std::uint32_t id) {
  switch (id) {
    case 0x1002:
    case 0x1022:
      return "amd";
    case 0x10DE:
      return "nvidia";
    case 0x8086:
      return "intel";
    default:
      return "";
  }
}

std::string gpu_vendor(const fs::path& sys_root) {
  std::error_code ec;
  std::vector<std::pair<unsigned, fs::path>> cards;
  for (fs::directory_iterator it(sys_root / "class" / "drm", ec), end; !ec && it != end;
       it.increment(ec))
    if (auto n = card_number(it->path().filename().string())) cards.emplace_back(*n, it->path());
  if (cards.empty()) return "";
  std::sort(cards.begin(), cards.end());
  fs::path chosen = cards.front().second;
  for (const auto& [n, p] : cards)
    if (read_line(p / "device" / "boot_vga") == "1") {
      chosen = p;
      break;
    }
  auto v = read_line(chosen / "device" / "vendor");
  if (!v || v->empty()) return "";
  try {
    std::size_t used = 0;
    unsigned long id = std::stoul(*v, &used, 16);
    if (used != v->size() || id > 0xFFFF) return "";
    return vendor_name(static_cast<std::uint32_t>(id));
  } catch (...) {
    return "";
  }
}

}  // namespace lv::platform
