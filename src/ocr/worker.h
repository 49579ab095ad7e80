#pragma once
// The "ocr-worker" thread: recognises the text of every pending library image, newest
// first, one entry a pass, and stores it with a final status so the library search finds
// captures by their words. Pauses while a recording runs.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace lv::ocr {

inline constexpr std::chrono::milliseconds kRecordingPause{2000};
inline constexpr std::chrono::milliseconds kIdleWait{5000};
inline constexpr std::chrono::milliseconds kAfterEntry{300};

// The file in the library's database folder that says its images were read by the present
// engine. Readings from before it (an editor's lines read word column by word column,
// English lines of Korean text lost, long captures refused, a terminal's last line losing
// its first word to the cursor block) are read once more.
inline constexpr const char* kReadingMarker = "ocr-reading-3";

// Sets the finished image entries back to "pending" when the marker is missing, then
// writes it; their old text stays searchable until the new one replaces it. Answers the
// number of entries set back (0 when the marker was there or the library is absent).
std::size_t queue_earlier_readings_again();

// One pass; answers the wait before the next.
std::chrono::milliseconds run_ocr_pass();

// Writes text and status of one entry; a missing library or a broken lock does nothing.
void store_ocr_result(const std::string& uuid, const std::string& status,
                      const std::optional<std::string>& text);

// Starts the detached thread (once, after the library database opened).
void spawn_ocr_worker();

}  // namespace lv::ocr
