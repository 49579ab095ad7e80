// The finishing thread: waits for the encoder thread, then presents the result.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

namespace {
auto& L() { return log::target("screen_capture_lib::recording"); }

void end_with(RecordingStatus s) {
  auto& st = recording_state();
  {
    auto l = st.status.lock();
    if (!l.poisoned()) *l = s;
  }
  auto l = st.started_at.lock();
  if (!l.poisoned()) l->reset();
}

void emit_saved(const std::string& path) {
  nlohmann::ordered_json j;
  j["file_path"] = path;
  if (hooks().emit) hooks().emit("recording-saved", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
}  // namespace

void finish_recording(std::string output_path, std::optional<std::thread> encoder_thread) {
  if (encoder_thread && encoder_thread->joinable()) {
    L().info("[recording] encoder thread join 대기 (finalize 완료까지)");
    encoder_thread->join();
    L().info("[recording] encoder thread join 완료 (finalize 끝)");
  }
  auto& st = recording_state();
  {
    auto l = st.status.lock();
    if (!l.poisoned() && *l == RecordingStatus::Failed) {
      append_trace_line("rec.encoder failed (no preview save event): " + output_path);
      return;
    }
  }
  auto& h = hooks();
  const std::uint64_t frames = st.video_frames->load();
  if (frames == 0) {
    std::error_code ec;
    std::filesystem::remove(output_path, ec);
    append_trace_line("rec.invalid: video_frames=" + std::to_string(frames) + " (<1) → deleted: " + output_path);
    if (h.open_failed_preview) h.open_failed_preview(kTooShortStage, kTooShortText);
    end_with(RecordingStatus::Failed);
    return;
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(output_path, ec);
  if (ec || size == 0) {
    append_trace_line("rec.saved guard: encoder OK but file missing/empty (preview skip): " + output_path);
    emit_saved("");
    // Left Finalizing, every later start would be refused.
    end_with(RecordingStatus::Failed);
    return;
  }
  emit_saved(output_path);
  append_trace_line("rec.saved: " + output_path);
  std::optional<std::string> copy_error =
      h.copy_file_to_clipboard ? h.copy_file_to_clipboard(output_path) : std::optional<std::string>("no clipboard");
  if (!copy_error)
    append_trace_line("rec.clipboard inject OK");
  else
    append_trace_line("rec.clipboard inject FAIL: " + *copy_error);
  if (h.show_capture_flash) h.show_capture_flash();
  std::string lower = output_path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool gif = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".gif") == 0;
  if (h.open_saved_preview) h.open_saved_preview(output_path, !copy_error, gif ? "gif" : "mp4");
  end_with(RecordingStatus::Saved);
}

}  // namespace lv::recording
