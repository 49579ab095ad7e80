#pragma once
// The one-time notice that MP4 recordings are downscaled because no hardware video encoder
// exists: its marker file lies in the logs folder and is written before the notice shows.
#include <functional>
#include <string>

namespace lv::recording {

inline constexpr const char* kHwNoticeMarker = "hw_encoder_notice.shown";

// Shows an information message (title, text) without waiting for the user.
using InfoMessage = std::function<void(const std::string& title, const std::string& text)>;

// Returns at once when the marker exists; otherwise writes it ("1") and shows the notice in
// the UI language through `show` (the GTK message dialog when empty).
void show_hw_encoder_notice(const InfoMessage& show = {});

// The notice's text in English or Korean.
std::string hw_notice_text(bool english);

}  // namespace lv::recording
