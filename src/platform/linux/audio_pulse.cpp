// What the computer plays, read as a PulseAudio record stream on the monitor source of the
// default sink (PipeWire's pulse server serves the same). Part of lumivane-media.so: libpulse
// and its codec libraries are loaded with the first recording, not at every start.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/linux/media_module.h"

namespace lv::platform {

namespace {

constexpr auto kWait = std::chrono::seconds(2);
const char* kNoDevice = "no default output device (스피커 없음)";

class PulseLoopback : public AudioLoopback {
 public:
  ~PulseLoopback() override {
    if (!ml_) return;
    pa_threaded_mainloop_lock(ml_);
    closing_ = true;
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
    }
    pa_threaded_mainloop_unlock(ml_);
    pa_threaded_mainloop_stop(ml_);
    if (ctx_) pa_context_unref(ctx_);
    pa_threaded_mainloop_free(ml_);
  }

  // Connects and finds the default sink, each wait at most 2 s.
  std::string connect() {
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) return kNoDevice;
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Lumivane");
    if (!ctx_) return kNoDevice;
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return kNoDevice;
    if (pa_threaded_mainloop_start(ml_) < 0) return kNoDevice;
    if (!wait_for([&] {
          auto s = pa_context_get_state(ctx_);
          return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }) ||
        pa_context_get_state(ctx_) != PA_CONTEXT_READY)
      return kNoDevice;
    std::string sink;
    bool have_info = false;
    struct Ctx {
      std::string* sink;
      bool* done;
    } sc{&sink, &have_info};
    lock();
    pa_operation* op = pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* c = static_cast<Ctx*>(u);
          if (i && i->default_sink_name) *c->sink = i->default_sink_name;
          *c->done = true;
        },
        &sc);
    unlock();
    bool ok = op && wait_for([&] { return have_info; });
    if (op) pa_operation_unref(op);
    if (!ok || sink.empty()) return kNoDevice;
    bool found = false, done = false;
    struct Info {
      PulseLoopback* self;
      bool* found;
      bool* done;
    } ic{this, &found, &done};
    lock();
    op = pa_context_get_sink_info_by_name(
        ctx_, sink.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* c = static_cast<Info*>(u);
          if (eol) {
            *c->done = true;
            return;
          }
          if (!i || !i->monitor_source_name) return;
          *c->found = true;
          c->self->monitor_ = i->monitor_source_name;
          c->self->dev_.name = i->description ? i->description : (i->name ? i->name : "unknown");
          c->self->dev_.channels = i->sample_spec.channels;
          c->self->dev_.rate = i->sample_spec.rate;
          const bool f = i->sample_spec.format == PA_SAMPLE_FLOAT32LE;
          c->self->dev_.format = f ? SampleFormat::F32 : SampleFormat::I16;
          c->self->dev_.format_name = f ? "float32le" : "s16le";
        },
        &ic);
    unlock();
    ok = op && wait_for([&] { return done; });
    if (op) pa_operation_unref(op);
    if (!ok || !found || dev_.channels == 0 || dev_.rate == 0) return kNoDevice;
    return {};
  }

  const AudioDevice& device() const override { return dev_; }

  Status open(DataCallback on_data, std::function<void(const std::string&)> on_error) override {
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    pa_sample_spec spec{};
    spec.format = dev_.format == SampleFormat::F32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = dev_.rate;
    spec.channels = std::uint8_t(dev_.channels);
    sample_bytes_ = pa_sample_size(&spec);
    lock();
    stream_ = pa_stream_new(ctx_, "Lumivane recording", &spec, nullptr);
    if (!stream_) {
      std::string e = pa_strerror(pa_context_errno(ctx_));
      unlock();
      return err(e);
    }
    pa_stream_set_read_callback(stream_, &PulseLoopback::on_read, this);
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream* s, void* u) {
          auto* self = static_cast<PulseLoopback*>(u);
          const auto st = pa_stream_get_state(s);
          // A stream ends this way when the server goes away, too.
          if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && self->on_error_ && !self->closing_)
            self->on_error_(st == PA_STREAM_FAILED ? pa_strerror(pa_context_errno(self->ctx_)) : "stream terminated");
        },
        this);
    // About 10 ms fragments, so each chunk's time stamp stays close to its sound.
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(10'000, &spec));
    int rc = pa_stream_connect_record(stream_, monitor_.c_str(), &attr,
                                      pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                        PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE));
    unlock();
    if (rc < 0) return err(pa_strerror(pa_context_errno(ctx_)));
    if (!wait_for([&] {
          auto s = pa_stream_get_state(stream_);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        }))
      return err("stream not ready within 2 s");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return err(pa_strerror(pa_context_errno(ctx_)));
    return Status::success();
  }

  Status play() override {
    bool done = false;
    int success = 0;
    struct R {
      bool* done;
      int* ok;
    } r{&done, &success};
    lock();
    timeval asked{};
    running_since_ = *pa_gettimeofday(&asked);
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int ok, void* u) {
          auto* x = static_cast<R*>(u);
          *x->ok = ok;
          *x->done = true;
        },
        &r);
    unlock();
    bool ok = op && wait_for([&] { return done; });
    if (op) pa_operation_unref(op);
    if (!ok) return err("uncork not answered within 2 s");
    if (!success) return err(pa_strerror(pa_context_errno(ctx_)));
    return Status::success();
  }

 private:
  static void on_read(pa_stream* s, std::size_t, void* u) {
    auto* self = static_cast<PulseLoopback*>(u);
    const auto now = std::chrono::steady_clock::now();
    const pa_sample_spec* spec = pa_stream_get_sample_spec(s);
    const std::size_t readable = pa_stream_readable_size(s);
    if (readable == std::size_t(-1) || readable == 0 || !spec) return;
    // The instant the next byte to read is played, from the server's last timing report: at
    // the report's moment the sink had handed over (and this stream been given) `write_index`
    // bytes, and plays the last of them its latency later; the rest follows at the sample
    // rate. A report is one consistent reading of the server, so a sink that renders far
    // ahead in bursts is placed right. The server's interpolated latency is not used: on a
    // new stream it can be off by 150 ms for a few hundred milliseconds while agreeing with
    // itself. A report from before the stream ran does not count; until one comes, the
    // readable bytes are taken as handed over just before now.
    const pa_timing_info* t = pa_stream_get_timing_info(s);
    const bool fresh = t && !t->write_index_corrupt && self->running_since_ &&
                       pa_timeval_cmp(&t->timestamp, &*self->running_since_) >= 0 && t->sink_usec < 2'000'000;
    auto first = now - std::chrono::microseconds(pa_bytes_to_usec(readable, spec));
    if (fresh) {
      timeval wall{};
      pa_gettimeofday(&wall);
      const bool past = pa_timeval_cmp(&wall, &t->timestamp) >= 0;  // the server's clock is this one
      const auto report = past ? now - std::chrono::microseconds(pa_timeval_diff(&wall, &t->timestamp)) : now;
      const auto byte_us = [&](std::int64_t bytes) {
        const auto us = std::int64_t(pa_bytes_to_usec(std::uint64_t(bytes < 0 ? -bytes : bytes), spec));
        return std::chrono::microseconds(bytes < 0 ? -us : us);
      };
      first = report + std::chrono::microseconds(t->sink_usec) - byte_us(t->write_index - self->read_bytes_);
    }
    std::size_t consumed = 0;
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0) {
        if (self->on_error_) self->on_error_(pa_strerror(pa_context_errno(self->ctx_)));
        return;
      }
      if (n == 0) return;
      const auto at = first + std::chrono::microseconds(pa_bytes_to_usec(consumed, spec));
      if (data && self->on_data_ && self->sample_bytes_) self->on_data_(data, n / self->sample_bytes_, at);
      consumed += n;
      self->read_bytes_ += std::int64_t(n);
      pa_stream_drop(s);
    }
  }

  void lock() { pa_threaded_mainloop_lock(ml_); }
  void unlock() { pa_threaded_mainloop_unlock(ml_); }
  // Polls `done` under the loop's lock until it holds or 2 s have passed.
  template <class F>
  bool wait_for(F done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      lock();
      bool d = done();
      unlock();
      if (d) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string monitor_;
  AudioDevice dev_;
  std::size_t sample_bytes_ = 0;
  DataCallback on_data_;
  bool closing_ = false;  // under the loop's lock
  // On the loop's thread: the bytes read so far, and when the stream was asked to run.
  std::int64_t read_bytes_ = 0;
  std::optional<timeval> running_since_;
  std::function<void(const std::string&)> on_error_;
};

}  // namespace

Result<std::unique_ptr<AudioLoopback>> pulse_open_output_loopback() {
  auto p = std::make_unique<PulseLoopback>();
  if (auto e = p->connect(); !e.empty()) return err(e);
  return std::unique_ptr<AudioLoopback>(std::move(p));
}

}  // namespace lv::platform
