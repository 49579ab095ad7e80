// The machine side of the hardware H.264 encoder probe (gpu.h), inside lumivane-media.so:
// FFmpeg's encoder list and libva's entry points on a render node.
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <algorithm>
#include <vector>

#include "platform/linux/media_module.h"

namespace lv::platform {

namespace {

// Replaces libva's default callbacks, which would print driver messages during a mere probe.
void quiet(void*, const char*) {}

}  // namespace

// Gives nullopt only when the node cannot be opened. A node that opens but fails a later step, or
// offers no H.264 encoding, gives false.
std::optional<bool> va_h264_encode(const std::filesystem::path& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool found = false;
  if (VADisplay dpy = vaGetDisplayDRM(fd)) {
    vaSetInfoCallback(dpy, quiet, nullptr);
    vaSetErrorCallback(dpy, quiet, nullptr);
    int major = 0, minor = 0;
    if (vaInitialize(dpy, &major, &minor) == VA_STATUS_SUCCESS) {
      // The query fills in as many entries as the driver's maximum allows, so the buffer must be
      // that large; at least 1 keeps the pointer valid if the maximum is 0.
      std::vector<VAProfile> profiles(std::max(vaMaxNumProfiles(dpy), 1));
      int np = 0;
      if (vaQueryConfigProfiles(dpy, profiles.data(), &np) == VA_STATUS_SUCCESS) {
        std::vector<VAEntrypoint> eps(std::max(vaMaxNumEntrypoints(dpy), 1));
        for (int i = 0; i < np && !found; ++i) {
          VAProfile p = profiles[std::size_t(i)];
          if (p != VAProfileH264ConstrainedBaseline && p != VAProfileH264Main &&
              p != VAProfileH264High)
            continue;
          int ne = 0;
          if (vaQueryConfigEntrypoints(dpy, p, eps.data(), &ne) != VA_STATUS_SUCCESS) continue;
          for (int j = 0; j < ne; ++j)
            if (eps[std::size_t(j)] == VAEntrypointEncSlice ||
                eps[std::size_t(j)] == VAEntrypointEncSliceLP)
              found = true;
        }
      }
      // Must come before the close below, as the display still works through fd.
      vaTerminate(dpy);
    }
  }
  ::close(fd);
  return found;
}

// Tells only that this FFmpeg build contains the encoder, not that the hardware can run it.
bool ffmpeg_has_encoder(const char* name) { return avcodec_find_encoder_by_name(name) != nullptr; }

}  // namespace lv::platform
