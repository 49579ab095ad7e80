// The encoder thread: moves frames and sound from the channels into the recording's encoder
// until the stop request, closes the file and files it in the library.
#include <filesystem>

#include <cerrno>
#include <cstring>

#include "commands/json_write.h"
#include "core/files.h"
#include "core/log.h"
#include "core/uuid.h"
#include "recording/encoders/gif_encoder.h"
#include "recording/log.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

namespace {

std::uint64_t file_length(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : std::uint64_t(n);
}

void set_failed() {
  auto l = recording_state().status.lock();
  if (!l.poisoned()) *l = RecordingStatus::Failed;
}

const std::filesystem::path& final_path(const EncoderJob& job) {
  return job.final_path.empty() ? job.config.output_path : job.final_path;
}

// Moves the finished file from its temporary name to its own (never over another file: a
// name taken meanwhile gives way to the next free one); the path it now has, or the error.
Result<std::filesystem::path> move_into_place(const EncoderJob& job) {
  const auto& tmp = job.config.output_path;
  std::filesystem::path target = job.final_path;
  if (target.empty() || target == tmp) return target.empty() ? tmp : target;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int e = files::place_temp_file(tmp, target, files::Place::NoReplace);
    if (e == 0) {
      std::error_code ec;
      // A file system without rename-no-replace linked it: the temporary name goes.
      if (std::filesystem::exists(tmp, ec)) std::filesystem::remove(tmp, ec);
      return target;
    }
    if (e != EEXIST || !hooks().unique_archive_path) return err(std::string("rename: ") + std::strerror(e));
    std::string ext = target.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    target = hooks().unique_archive_path(target.parent_path(), job.created_at_ms, ext);
  }
  return err(std::string("rename: ") + std::strerror(EEXIST));
}

void report_failure(const EncoderJob& job, const std::string& stage, const std::string& error) {
  std::string payload;
  lv::json::Object(payload)
      .field("stage", stage)
      .field("error", error)
      .field("file_path", final_path(job).string())
      .end();
  if (hooks().emit) hooks().emit("recording-failed", payload);
  files::remove_quietly(job.config.output_path);
  set_failed();
  if (hooks().open_failed_preview) hooks().open_failed_preview(stage, error);
}
// The encoder's start; false (the start and the user told) when it cannot.
bool init_or_report(std::unique_ptr<RecordingEncoder>& encoder, const EncoderJob& job) {
  if (auto st = encoder->init(job.config); !st) {
    const std::string e = st.error().text();
    L().warn("[recording-encoder] init FAIL: {}", e);
    append_trace_line("enc.init FAIL (E_ENCODE_001): " + e);
    encoder.reset();
    report_failure(job, "init", job.init_failure_message);
    if (job.on_init) job.on_init(false);
    return false;
  }
  append_trace_line("enc.init OK");
  if (job.on_init) job.on_init(true);
  return true;
}

// What went into the encoder, and the first frame (the library's thumbnail).
struct Pushed {
  std::uint64_t audio = 0, video = 0;
  std::optional<std::vector<std::uint8_t>> first_frame;
};

// Average and longest time of a frame's push, logged every 30 frames.
struct PushTimes {
  std::uint64_t sum_us = 0, max_us = 0, n = 0;
  void add(std::uint64_t d) {
    sum_us += d;
    max_us = std::max(max_us, d);
    if (++n == 30) {
      if (L().should_log(spdlog::level::info))
        L().info("[perf-enc] push avg={}ms max={}ms (30 frames) — HW면 수ms, SW폴백이면 수십ms", sum_us / 30 / 1000,
                 max_us / 1000);
      n = sum_us = max_us = 0;
    }
  }
};

void push_waiting_sound(RecordingEncoder& encoder, EncoderJob& job, Pushed& pushed) {
  while (auto chunk = job.audio_receiver.try_recv()) {
    if (zero_or_power_of_two(pushed.audio))
      append_trace_line("enc.audio#" + std::to_string(pushed.audio) + " sample_count=" +
                        std::to_string(chunk->samples.size()) + " pts_us=" + std::to_string(chunk->pts_us));
    if (auto st = encoder.push_audio_samples(std::move(*chunk)); !st) {
      L().debug("[recording-encoder] push_audio_samples: {}", st.error().text());
      if (power_of_two(pushed.audio))
        append_trace_line("enc.audio err#" + std::to_string(pushed.audio) + ": " + st.error().text());
    }
    ++pushed.audio;
  }
}

// Frames, with the sound that came meanwhile, until the capture closes its channel or the
// halt is raised.
void encode_until_stop(RecordingEncoder& encoder, EncoderJob& job, Pushed& pushed) {
  using namespace std::chrono_literals;
  PushTimes times;
  for (;;) {
    push_waiting_sound(encoder, job, pushed);
    std::optional<VideoFrame> frame;
    auto w = job.video_receiver.recv_for(200ms, frame);
    if (w == VideoChannel::Receiver::Wait::Closed) break;
    if (w == VideoChannel::Receiver::Wait::Timeout) {
      if (job.encoder_halt->load()) {
        append_trace_line("enc.halt 수신 — 받은 프레임까지 finalize");
        break;
      }
      continue;
    }
    if (!pushed.first_frame) pushed.first_frame = frame->pixels;
    auto t0 = std::chrono::steady_clock::now();
    if (auto st = encoder.push_video_frame(std::move(*frame)); st) {
      job.video_frames->fetch_add(1);
    } else {
      L().debug("[recording-encoder] push_video_frame: {}", st.error().text());
      if (power_of_two(pushed.video))
        append_trace_line("enc.video err#" + std::to_string(pushed.video) + ": " + st.error().text());
    }
    times.add(micros_between(t0, std::chrono::steady_clock::now()));
    ++pushed.video;
  }
}

// The sound still in its channel, until the sound capture closes it or the halt is raised.
void encode_remaining_sound(RecordingEncoder& encoder, EncoderJob& job, Pushed& pushed) {
  using namespace std::chrono_literals;
  for (;;) {
    std::optional<AudioChunk> chunk;
    auto w = job.audio_receiver.recv_for(200ms, chunk);
    if (w == AudioChannel::Receiver::Wait::Closed) break;
    if (w == AudioChannel::Receiver::Wait::Timeout) {
      if (job.encoder_halt->load()) break;
      continue;
    }
    if (auto st = encoder.push_audio_samples(std::move(*chunk)); !st)
      L().debug("[recording-encoder] push_audio_samples(flush): {}", st.error().text());
    ++pushed.audio;
  }
}

// Closes the file at `end_us`; false (the user told) when it cannot be finished.
bool finalize_or_report(std::unique_ptr<RecordingEncoder>& encoder, const EncoderJob& job, std::uint64_t end_us,
                        const Pushed& pushed) {
  encoder->set_end_time(end_us);
  append_trace_line("enc.finalize calling: video=" + std::to_string(pushed.video) +
                    " audio=" + std::to_string(pushed.audio));
  if (auto st = encoder->finalize(); !st) {
    const std::string s = st.error().text();
    L().warn("[recording-encoder] finalize: {}", s);
    append_trace_line("enc.finalize FAIL: " + s);
    encoder.reset();
    report_failure(job, "finalize", s);
    return false;
  }
  // Frames the file repeats were not recorded in time, also those after the capture's last
  // tick (a stop while ticks were late), which the capture did not count.
  if (const std::uint64_t filled = encoder->frames_filled(); filled > 0) {
    auto& dropped = *recording_state().frames_dropped;
    std::uint64_t counted = dropped.load();
    while (filled > counted && !dropped.compare_exchange_weak(counted, filled)) {
    }
  }
  encoder.reset();
  return true;
}

// The library entry of the finished file at `placed`.
void file_recording(const EncoderJob& job, const std::filesystem::path& placed, std::uint64_t end_us,
                    std::optional<std::vector<std::uint8_t>> first_frame) {
  archive::NewEntry e;
  e.uuid = uuid_v4();
  e.source = archive::source::InPlace{placed, job.created_at_ms};
  e.meta.media_type = job.is_gif ? "gif" : "video";
  // The file's own picture size: a GIF is scaled from the captured one.
  e.meta.width = job.config.width;
  e.meta.height = job.config.height;
  if (job.is_gif) {
    const GifSize out = gif_output_size(job.config);
    e.meta.width = out.width;
    e.meta.height = out.height;
  }
  if (end_us != 0) e.meta.duration_ms = end_us / 1000;
  e.meta.has_audio = job.config.audio;
  if (first_frame) e.thumb = archive::ThumbFrame{std::move(*first_frame), job.config.width, job.config.height};
  e.meta.capture_kind = job.capture_kind;
  e.meta.source_app = job.source_app;
  e.meta.source_title = job.source_title;
  const std::string uuid = e.uuid;
  if (hooks().index_capture && hooks().index_capture(std::move(e))) {
    auto l = recording_state().library_uuid.lock();
    if (!l.poisoned()) *l = uuid;
  }
}
}  // namespace

void run_encoder_thread(EncoderJob job) {
  auto make = hooks().create_encoder ? hooks().create_encoder : create_encoder;
  std::unique_ptr<RecordingEncoder> encoder = make(job.is_gif);
  if (!init_or_report(encoder, job)) return;

  Pushed pushed;
  encode_until_stop(*encoder, job, pushed);
  encode_remaining_sound(*encoder, job, pushed);

  const std::uint64_t end_us = job.end_time_us->load();
  if (!finalize_or_report(encoder, job, end_us, pushed)) return;
  const std::uint64_t size = file_length(job.config.output_path);
  append_trace_line(std::string("enc.finalize OK (") + (job.is_gif ? "gif" : "mp4") +
                    " produced, size=" + std::to_string(size) + " bytes): " + final_path(job).string());
  // A file without an accepted frame, or an empty one, is not a recording: it goes, and no
  // library row is left pointing at nothing.
  if (job.video_frames->load() == 0 || size == 0) {
    files::remove_quietly(job.config.output_path);
    return;
  }
  auto placed = move_into_place(job);
  if (!placed) {
    L().warn("[recording-encoder] finalize: {}", placed.error());
    append_trace_line("enc.finalize FAIL: " + placed.error());
    report_failure(job, "finalize", placed.error());
    return;
  }
  if (*placed != final_path(job)) {
    auto l = recording_state().output_path.lock();
    if (!l.poisoned()) *l = *placed;
  }
  file_recording(job, *placed, end_us, std::move(pushed.first_frame));
}

}  // namespace lv::recording
