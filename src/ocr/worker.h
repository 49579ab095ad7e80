#pragma once
// The "ocr-worker" thread: recognises the text of every pending library image, newest
// first, one entry a pass, and stores it with a final status so the library search finds
// captures by their words. Pauses while a recording runs.
#include <chrono>
#include <optional>
#include <string>

namespace lv::ocr {

inline constexpr std::chrono::milliseconds kRecordingPause{2000};
inline constexpr std::chrono::milliseconds kIdleWait{5000};
inline constexpr std::chrono::milliseconds kAfterEntry{300};

// One pass; answers the wait before the next.
std::chrono::milliseconds run_ocr_pass();

// Writes text and status of one entry; a missing library or a broken lock does nothing.
void store_ocr_result(const std::string& uuid, const std::string& status,
                      const std::optional<std::string>& text);

// Starts the detached thread (once, after the library database opened).
void spawn_ocr_worker();

}  // namespace lv::ocr
