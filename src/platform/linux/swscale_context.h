#pragma once
// One libswscale context, as the scaler and the video encoder both make them: bilinear,
// from one size and format to another, with `threads` slice threads.
extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace lv::platform {

// nullptr when libswscale refuses the sizes or formats.
SwsContext* make_sws_context(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df, unsigned threads);

}  // namespace lv::platform
