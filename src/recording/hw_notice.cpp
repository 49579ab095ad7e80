/*
 * Tells the user that recordings are downscaled, using a marker file's existence as the memory
 * between runs.
 */
#include "recording/hw_notice.h"

#include <fstream>
#include <system_error>

#include "core/paths.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "platform/message.h"

namespace lv::recording {

std::string hw_notice_text(bool english) {
  if (english)
    return "No hardware video encoder was detected on this PC, so recordings are downscaled "
           "(long edge ≤1920px).\nUpdating your graphics driver enables full-resolution recording.";
  return "이 PC에서 하드웨어 동영상 인코더가 감지되지 않아 화질을 낮춰(긴 변 1920px) 녹화합니다.\n"
         "그래픽 드라이버를 업데이트하면 원본 화질로 녹화할 수 있어요.";
}

void show_hw_encoder_notice(const InfoMessage& show) {
  const auto dir = paths::logs_dir();
  const auto marker = dir / kHwNoticeMarker;
  std::error_code ec;
  // Only existence counts, not content; a failed check reads as false, so the notice shows.
  if (std::filesystem::exists(marker, ec)) return;
  std::filesystem::create_directories(dir, ec);
  {
    // Failures here are not reported: the notice still shows, and without a marker it shows again
    // on the next call.
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << "1";
  }
  bool english = false;
  if (auto lang = lv::states().try_get<UiLang>()) {
    // The guard's scope ends before `show` runs. A missing state or poisoned lock leaves Korean.
    auto l = lang->lang.lock();
    english = !l.poisoned() && *l == "en";
  }
  if (show)
    show("Lumivane", hw_notice_text(english));
  else
    platform::post_info_message("Lumivane", hw_notice_text(english));
}

}  // namespace lv::recording
