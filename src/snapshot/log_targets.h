#pragma once
// The log targets the snapshot flows write to.
#include "core/log.h"

namespace lv::snapshot {

inline spdlog::logger& root_log() {
  static auto& l = lv::log::target("screen_capture_lib");
  return l;
}
inline spdlog::logger& capture_log() {
  static auto& l = lv::log::target("screen_capture_lib::commands::capture");
  return l;
}

}  // namespace lv::snapshot
