// The finishing thread: waits for the encoder thread, then presents the result.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "commands/json_write.h"
#include "core/files.h"
#include "core/log.h"
#include "recording/log.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

namespace {

// The status goes last: once it says the recording has ended, this thread touches nothing of
// the recording's state (a test frees it then), and only a Recording reads the start.
void end_with(RecordingStatus s) {
  // The inner block releases the start's lock before the status lock is taken, so the two are
  // never held together. A poisoned lock leaves its value as it was.
  auto& st = recording_state();
  {
    auto l = st.started_at.lock();
    if (!l.poisoned()) l->reset();
  }
  auto l = st.status.lock();
  if (!l.poisoned()) *l = s;
}

// Sends the path as JSON under file_path; without an emit hook nothing happens. The guard for a
// missing file passes an empty path.
void emit_saved(const std::string& path) {
  std::string payload;
  lv::json::Object(payload).field("file_path", path).end();
  if (hooks().emit) hooks().emit("recording-saved", payload);
}
}  // namespace

// Ends in one of four ways: the encoder had already failed, no frame was written, the file is
// missing or empty, or the recording is saved. It must not run on the encoder thread, which it
// joins. Without a joinable thread it goes on at once with the path it was given.
void finish_recording(std::string output_path, std::optional<std::thread> encoder_thread) {
  if (encoder_thread && encoder_thread->joinable()) {
    L().info("[recording] encoder thread join 대기 (finalize 완료까지)");
    encoder_thread->join();
    L().info("[recording] encoder thread join 완료 (finalize 끝)");
    // The encoder moved the file to a free name when its own was taken meanwhile.
    auto l = recording_state().output_path.lock();
    if (!l.poisoned() && *l) output_path = (*l)->string();
  }
  auto& st = recording_state();
  {
    auto l = st.status.lock();
    // A failed status is already final, so this way out neither sends the saved event nor calls
    // end_with().
    if (!l.poisoned() && *l == RecordingStatus::Failed) {
      append_trace_line("rec.encoder failed (no preview save event): " + output_path);
      return;
    }
  }
  auto& h = hooks();
  // Read after the join, when the joined encoder thread can no longer raise the count.
  const std::uint64_t frames = st.video_frames->load();
  if (frames == 0) {
    // The overload with an error code does not throw when the file was never created or cannot be
    // deleted.
    std::error_code ec;
    std::filesystem::remove(output_path, ec);
    append_trace_line("rec.invalid: video_frames=" + std::to_string(frames) + " (<1) → deleted: " + output_path);
    if (h.open_failed_preview) h.open_failed_preview(kTooShortStage, kTooShortText);
    end_with(RecordingStatus::Failed);
    return;
  }
  std::error_code ec;
  // A missing file shows up as an error in ec, an empty one as size 0; both take the same way out.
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
  // A missing hook counts as a failed copy. A failure does not stop the saving: it is traced and
  // handed to the preview through copied.ok().
  const Status copied = h.copy_file_to_clipboard ? h.copy_file_to_clipboard(output_path) : err("no clipboard");
  if (copied)
    append_trace_line("rec.clipboard inject OK");
  else
    append_trace_line("rec.clipboard inject FAIL: " + copied.error());
  if (h.show_capture_flash) h.show_capture_flash();
  // Compares a lower-case copy, so CLIP.GIF counts as a GIF while output_path keeps its spelling.
  // The unsigned char parameter keeps bytes above 127, as in UTF-8 names, from reaching tolower as
  // negative values.
  std::string lower = output_path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool gif = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".gif") == 0;
  std::optional<std::string> uuid;
  {
    // Copied out under the lock, so the preview hook below runs without holding it.
    auto l = st.library_uuid.lock();
    if (!l.poisoned()) uuid = *l;
  }
  RecordingNotes notes;
  notes.dropped_frames = st.frames_dropped->load();
  notes.sound_lost = st.audio_lost->load();
  // The total is raised to at least the dropped count, so the trace cannot read like 5 of 3.
  if (notes.dropped_frames > 0)
    append_trace_line("rec.frames_dropped " + std::to_string(notes.dropped_frames) + " of " +
                      std::to_string(std::max(st.frames_due->load(), notes.dropped_frames)) + " due" +
                      (gif ? " at the GIF's rate" : " (capture ticks)") + " had no picture in time");
  if (notes.sound_lost) append_trace_line("rec.saved with sound lost mid-recording (silent from there)");
  if (h.open_saved_preview)
    h.open_saved_preview(output_path, copied.ok(), gif ? "gif" : "mp4", std::nullopt, uuid, notes);
  end_with(RecordingStatus::Saved);
}

// Three dropped frames and lost sound give "&dropped=3&sound=lost"; a recording without either
// gives an empty string. Each part starts with an ampersand, so the text must follow a query that
// already has a parameter.
std::string preview_notes_query(const RecordingNotes& notes) {
  std::string q;
  if (notes.dropped_frames > 0) q += "&dropped=" + std::to_string(notes.dropped_frames);
  if (notes.sound_lost) q += "&sound=lost";
  return q;
}

}  // namespace lv::recording

namespace lv::recording {

// Returns how many files were removed. Media roots are searched through their direct subfolders,
// while the fallback folder is swept itself.
std::size_t sweep_recording_leftovers(const std::vector<std::filesystem::path>& media_roots,
                                      const std::filesystem::path& fallback_folder) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  auto recording = [](const std::string& name) { return bool(interrupted_recording_name(name)); };
  for (const auto& root : media_roots) {
    // The month folders of one kind; links are neither followed nor swept.
    std::error_code ec;
    // symlink_status looks at the link and not its target, so a linked root is skipped just like a
    // missing one.
    if (root.empty() || !fs::is_directory(fs::symlink_status(root, ec))) continue;
    // An error while advancing ends this root only. The entry checks use their own code, so one
    // unreadable entry does not stop the walk.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (it->is_symlink(sec) || !it->is_directory(sec)) continue;
      removed += files::remove_stale_temps(it->path(), recording);
    }
  }
  if (!fallback_folder.empty()) removed += files::remove_stale_temps(fallback_folder, recording);
  if (removed > 0) L().info("[recording] 중단된 녹화의 임시 파일 {}개 정리", removed);
  return removed;
}

}  // namespace lv::recording
