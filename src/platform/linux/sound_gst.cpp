// One sound through GStreamer: the audio sink is opened first (so a missing audio server is
// reported as such), then playbin plays the file, whose format is found from its content.
// The thread waits on the pipeline's bus itself, bounded by the clip's length.
#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/sound.h"

namespace lv::platform {
namespace {

constexpr auto kMargin = std::chrono::seconds(2);
constexpr guint kBlockSize = 8192;

std::optional<std::string> init_gst() {
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      error = err && err->message ? err->message : "GStreamer init failed";
      if (err) g_error_free(err);
    }
  });
  if (error.empty()) return std::nullopt;
  return error;
}

std::string error_text(GstMessage* msg, const char* fallback) {
  std::string text = fallback;
  if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    if (err && err->message) text = err->message;
    if (err) g_error_free(err);
  }
  return text;
}

void on_source_setup(GstElement*, GstElement* source, gpointer) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "blocksize"))
    g_object_set(source, "blocksize", kBlockSize, nullptr);
}

class GstSoundPlayer : public SoundPlayer {
 public:
  explicit GstSoundPlayer(std::string sink) : sink_(std::move(sink)) {}

  StatusOf<SoundError> play(const std::string& path, std::chrono::milliseconds max_wait) override {
    if (auto e = init_gst()) return SoundError{SoundError::Stage::Output, *e};

    // The output device: open it on its own, with a bus of its own for the reason.
    GstElement* sink = gst_element_factory_make(sink_.c_str(), nullptr);
    if (!sink) return SoundError{SoundError::Stage::Output, "no audio sink \"" + sink_ + "\""};
    gst_object_ref_sink(sink);
    if (sink_ == "fakesink") g_object_set(sink, "sync", TRUE, nullptr);
    GstBus* probe = gst_bus_new();
    gst_element_set_bus(sink, probe);
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      GstMessage* m = gst_bus_pop_filtered(probe, GST_MESSAGE_ERROR);
      std::string text = error_text(m, "cannot open the audio output");
      if (m) gst_message_unref(m);
      gst_element_set_state(sink, GST_STATE_NULL);
      gst_element_set_bus(sink, nullptr);
      gst_object_unref(probe);
      gst_object_unref(sink);
      return SoundError{SoundError::Stage::Output, text};
    }
    gst_element_set_bus(sink, nullptr);
    gst_object_unref(probe);

    GstElement* bin = gst_element_factory_make("playbin", nullptr);
    if (!bin) {
      gst_element_set_state(sink, GST_STATE_NULL);
      gst_object_unref(sink);
      return SoundError{SoundError::Stage::Sink, "no playbin element"};
    }
    gst_object_ref_sink(bin);

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::string text = std::strerror(errno);
      gst_element_set_state(sink, GST_STATE_NULL);
      gst_object_unref(bin);
      gst_object_unref(sink);
      return SoundError{SoundError::Stage::Open, text};
    }
    ::close(fd);

    GError* uerr = nullptr;
    gchar* uri = gst_filename_to_uri(path.c_str(), &uerr);
    if (!uri) {
      std::string text = uerr && uerr->message ? uerr->message : "bad path";
      if (uerr) g_error_free(uerr);
      gst_element_set_state(sink, GST_STATE_NULL);
      gst_object_unref(bin);
      gst_object_unref(sink);
      return SoundError{SoundError::Stage::Open, text};
    }
    // Audio only; playbin takes over the sink (and its state).
    g_object_set(bin, "uri", uri, "audio-sink", sink, "flags", 0x2 /* audio */, "volume", 1.0,
                 nullptr);
    g_free(uri);
    g_signal_connect(bin, "source-setup", G_CALLBACK(on_source_setup), nullptr);
    gst_object_unref(sink);

    StatusOf<SoundError> result;
    GstBus* bus = gst_element_get_bus(bin);
    auto fail = [&](GstMessage* m, const char* fallback) {
      result = SoundError{SoundError::Stage::Decode, error_text(m, fallback)};
    };
    if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
      fail(m, "cannot start playback");
      if (m) gst_message_unref(m);
    } else {
      using namespace std::chrono;
      const auto start = steady_clock::now();
      // Until it starts, the caller's whole bound; once its length is known, that length.
      auto deadline = start + max_wait;
      bool length_known = false;
      bool ended = false;
      for (;;) {
        auto now = steady_clock::now();
        if (now >= deadline) break;  // bounded: stop whatever is left
        auto left = duration_cast<nanoseconds>(deadline - now).count();
        GstMessage* m = gst_bus_timed_pop_filtered(
            bus, static_cast<GstClockTime>(left),
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                        GST_MESSAGE_ASYNC_DONE));
        if (!m) break;
        GstMessageType t = GST_MESSAGE_TYPE(m);
        if (t == GST_MESSAGE_ERROR) {
          fail(m, "decode failed");
          gst_message_unref(m);
          break;
        }
        gst_message_unref(m);
        if (t == GST_MESSAGE_EOS) {
          ended = true;
          break;
        }
        if (t == GST_MESSAGE_ASYNC_DONE && !length_known) {
          // Prerolled: from here wait for the clip's length plus a margin at most.
          length_known = true;
          gint64 dur = 0;
          milliseconds bound = max_wait;
          if (gst_element_query_duration(bin, GST_FORMAT_TIME, &dur) && dur > 0)
            bound = std::min<milliseconds>(max_wait, duration_cast<milliseconds>(
                                                         nanoseconds(dur)) +
                                                         kMargin);
          deadline = start + bound;
        }
      }
      // A clip that never started within the bound was not played: say so, not success.
      if (result.ok() && !ended && !length_known)
        result = SoundError{SoundError::Stage::Decode,
                            "playback did not start within " + std::to_string(max_wait.count()) + " ms"};
    }
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(bin);
    return result;
  }

 private:
  std::string sink_;
};

}  // namespace

std::shared_ptr<SoundPlayer> make_system_sound_player(const std::string& sink) {
  return std::make_shared<GstSoundPlayer>(sink);
}

}  // namespace lv::platform
