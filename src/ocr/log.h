#pragma once
// The logger of the area's files, defined once for all of them: a unity build compiles them
// as one file, where a helper of the same name in each would clash.
#include "ocr/lines.h"
#include "core/log.h"

namespace lv::ocr {

inline spdlog::logger& L() {
  static auto& l = lv::log::target(kLogTarget);
  return l;
}

}  // namespace lv::ocr
