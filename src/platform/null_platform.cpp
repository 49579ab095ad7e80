/*
 * Stands in for a whole desktop platform without touching one: null_platform() builds one object
 * per facility and hands them out together. No method here waits, keeps what it is given or calls
 * a handler back. Where the return type has room for an error, it carries the word unavailable,
 * mostly behind the name of the facility; elsewhere the answer is a neutral one, such as false,
 * null, zero or no value. The classes add no state of their own, so calls may come in any order.
 */
#include "platform/null_platform.h"

namespace lv::platform {
namespace {

// Puts the subject before the shared word, so unavailable("tray") gives "tray: unavailable" and a
// failed test shows which facility was asked.
std::string unavailable(const char* what) { return std::string(what) + ": " + kUnavailable; }

class NullDisplay final : public DisplayInfo {
 public:
  Result<std::vector<Monitor>> monitors() override { return err(unavailable("monitors")); }
  // This return type is a plain value without an error, so the caller gets a value-initialised
  // ScreenMetrics and cannot tell from the call that it failed.
  ScreenMetrics screen_metrics() override { return {}; }
};

class NullCopier final : public ScreenCopier {
 public:
  // The arguments are unnamed because none is looked at: an empty or negative area gets the same
  // error as a valid one.
  Result<ScreenCopy> copy(std::int32_t, std::int32_t, std::int32_t, std::int32_t, CopyMethod) override {
    return err(unavailable("screen copy"));
  }
};

class NullScale final : public ScaleSource {
 public:
  // One rather than zero, so that lengths multiplied or divided by the scale stay as they are.
  int window_scale() override { return 1; }
};

class NullCompositing final : public Compositing {
 public:
  // No value is a third answer beside true and false: it is not known. It comes at once, whatever
  // time limit is given.
  std::optional<bool> composited(std::chrono::milliseconds) override { return std::nullopt; }
};

class NullFrames final : public FrameSources {
 public:
  Result<std::unique_ptr<FrameSource>> monitor(std::uint32_t, MonitorSourceOptions) override {
    return err(unavailable("monitor source"));
  }
  Result<std::unique_ptr<FrameSource>> window(std::int64_t) override { return err(unavailable("window source")); }
};

// Its answers agree with each other: since create fails, no label exists, the list of labels is
// empty, and no window has bounds or is visible.
class NullWindows final : public WindowService {
 public:
  Status create(const WindowOptions&) override { return err(unavailable("windows")); }
  bool exists(const std::string&) override { return false; }
  std::vector<std::string> labels() override { return {}; }
  Status show(const std::string&) override { return err(unavailable("windows")); }
  Status hide(const std::string&) override { return err(unavailable("windows")); }
  Status close(const std::string&) override { return err(unavailable("windows")); }
  Status focus(const std::string&) override { return err(unavailable("windows")); }
  Status set_bounds(const std::string&, const Rect&) override { return err(unavailable("windows")); }
  std::optional<Rect> bounds(const std::string&) override { return std::nullopt; }
  bool is_visible(const std::string&) override { return false; }
  Status set_always_on_top(const std::string&, bool) override { return err(unavailable("windows")); }
  Status set_title(const std::string&, const std::string&) override { return err(unavailable("windows")); }
  Status set_cloaked(const std::string&, bool) override { return err(unavailable("windows")); }
  Status set_click_through(const std::string&, bool) override { return err(unavailable("windows")); }
  Status navigate(const std::string&, const std::string&) override { return err(unavailable("windows")); }
  Status eval(const std::string&, const std::string&) override { return err(unavailable("windows")); }
  // Returns nothing, so the event is dropped silently, whereas emit_to for a single window reports
  // an error.
  void emit_all(const std::string&, const std::string&) override {}
  Status emit_to(const std::string&, const std::string&, const std::string&) override { return err(unavailable("windows")); }
  unsigned long native_id(const std::string&) override { return 0; }
  // The handler is dropped without being stored. No window is ever created here, so there is no
  // destruction to report.
  void on_destroyed(std::function<void(const std::string&)>) override {}
};

class NullDirectory final : public WindowDirectory {
 public:
  // An error rather than an empty list, which would read as a desktop without windows. The lookups
  // below have no error to give and answer with no value or an empty list.
  Result<std::vector<ForeignWindow>> stack() override { return err(unavailable("window list")); }
  std::optional<CursorPos> cursor() override { return std::nullopt; }
  std::optional<ForeignWindow> window(WindowId) override { return std::nullopt; }
  std::optional<IconImage> window_icon(WindowId) override { return std::nullopt; }
  std::optional<IconImage> process_icon(std::uint32_t) override { return std::nullopt; }
  std::vector<std::uint32_t> foreign_child_pids(WindowId) override { return {}; }
  std::optional<std::string> process_image_path(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> program_description(std::uint32_t, WindowId) override { return std::nullopt; }
};

class NullElements final : public ElementFinder {
 public:
  bool available() override { return false; }
  // Gives an empty list even to a caller that did not ask available() first.
  std::vector<PixelRect> elements_at(const ElementTarget&, std::int32_t, std::int32_t,
                                     std::chrono::milliseconds) override {
    return {};
  }
};

class NullGrabber final : public WindowGrabber {
 public:
  // The result has two layers: an error outside, or a success that may hold no frame. The error is
  // used, so a caller does not take this for a grab that merely brought no frame.
  Result<std::optional<GrabbedFrame>> grab(std::int64_t, std::chrono::milliseconds) override {
    return err(unavailable("window capture"));
  }
};

class NullHotkeys final : public Hotkeys {
 public:
  // The handler is destroyed unused and is_registered stays false afterwards, in line with the
  // error returned here.
  Status register_shortcut(const Shortcut&, HotkeyHandler) override { return err(unavailable("shortcuts")); }
  Status unregister(const Shortcut&) override { return err(unavailable("shortcuts")); }
  bool is_registered(const Shortcut&) override { return false; }
};

class NullInput final : public SyntheticInput {
 public:
  // A null pointer is the only sign of failure here, so the caller has to test it before use.
  std::unique_ptr<ScrollDesktop> open_scroll_desktop() override { return nullptr; }
  std::optional<PixelRect> window_bounds(WindowId) override { return std::nullopt; }
};

class NullSound final : public SoundPlayer {
 public:
  StatusOf<SoundError> play(const std::string&, std::chrono::milliseconds) override {
    // Typed errors such as this one carry the bare word without a subject; the stage beside it
    // says where playing stopped.
    return SoundError{SoundError::Stage::Output, kUnavailable};
  }
};

class NullRecording final : public RecordingMedia {
 public:
  Result<std::unique_ptr<GifStream>> open_gif(const std::filesystem::path&, std::uint16_t, std::uint16_t) override {
    return err(unavailable("recording"));
  }
  Result<std::unique_ptr<Mp4Writer>> open_mp4(const Mp4Settings&) override { return err(unavailable("recording")); }
  Result<std::unique_ptr<AudioLoopback>> open_output_loopback() override { return err(unavailable("recording")); }
  // False steers a caller away from hardware encoding, but open_mp4 fails whichever encoder is
  // wanted.
  bool hardware_video_encoder() override { return false; }
};

// release_thread_engines is not overridden: the interface's empty body is enough, as no engine is
// ever loaded.
class NullOcr final : public OcrPlatform {
 public:
  Result<std::shared_ptr<OcrEngine>> profile_engine() override { return err(unavailable("text recognition")); }
  Result<std::vector<std::string>> language_tags() override { return err(unavailable("text recognition")); }
  // Null is the interface's own answer for an engine that cannot be made, so no error text goes
  // with it.
  std::shared_ptr<OcrEngine> engine_for(const std::string&) override { return nullptr; }
  Result<std::shared_ptr<OcrBitmap>> load_bitmap(std::span<const std::uint8_t>) override {
    // The subject is "decode" because the interface takes this text as the whole answer, in the
    // form "decode: ...".
    return err(unavailable("decode"));
  }
};

class NullClipboard final : public Clipboard {
 public:
  StatusOf<ClipboardError> offer(std::vector<ClipboardTarget>) override {
    // The targets were passed by value and are destroyed on return. Open is the step named, so the
    // failure reads as one before any data was offered.
    return ClipboardError{ClipboardError::Step::Open, kUnavailable};
  }
  StatusOf<ClipboardError> offer_text(const std::string&) override {
    return ClipboardError{ClipboardError::Step::Open, kUnavailable};
  }
  bool store_for_exit(std::chrono::milliseconds) override { return false; }
};

class NullOpener final : public Opener {
 public:
  // The kind matters to callers that branch on it: this one reads as no program being there to
  // open the target.
  StatusOf<OpenError> open(const std::string&) override { return OpenError{OpenError::Kind::NoHandler, kUnavailable}; }
  Status reveal(const std::string&) override { return err(unavailable("reveal")); }
};

class NullTrash final : public Trash {
 public:
  StatusOf<TrashError> trash(const std::string&) override {
    // The file stays where it is; the kind tells the caller that trashing is not supported, not
    // that this one file failed.
    return TrashError{TrashError::Kind::NotSupported, kUnavailable};
  }
};

class NullDialogs final : public Dialogs {
 public:
  // An error instead of a FolderChoice, so no decision of a user is made up.
  Result<FolderChoice> pick_folder(const std::string&) override { return err(unavailable("dialogs")); }
  Result<FolderChoice> save_png(const std::string&, const std::string&) override {
    return err(unavailable("dialogs"));
  }
};

class NullMessages final : public Messages {
 public:
  bool info(const std::string&, const std::string&) override { return false; }
  bool question(const std::string&, const std::string&, const std::string&, const std::string&,
                std::function<void(bool)>) override {
    // False means the box was not queued, the same contract as post_question: the answer function
    // is dropped and never runs.
    return false;
  }
};

class NullTray final : public Tray {
 public:
  Status create(const TrayOptions&, MenuHandler) override { return err(unavailable("tray")); }
  bool exists(const std::string&) override { return false; }
  Status set_menu(const std::string&, const std::vector<MenuItem>&) override { return err(unavailable("tray")); }
};

class NullAutoStart final : public AutoStart {
 public:
  Status enable() override { return err(unavailable("autostart")); }
  Status disable() override { return err(unavailable("autostart")); }
  // An error and not false, since false would claim that autostart is known to be off.
  Result<bool> is_enabled() override { return err(unavailable("autostart")); }
};

class NullHttps final : public Https {
 public:
  HttpsAnswer post(const HttpsPost&) override { return failed(); }
  HttpsAnswer get(const HttpsGet&) override { return failed(); }

 private:
  // HttpsAnswer carries its failure inside itself instead of in a Result, so post and get share
  // this helper. Only the outcome and the text "https: unavailable" are set; the other fields keep
  // their defaults.
  static HttpsAnswer failed() {
    HttpsAnswer a;
    a.outcome = HttpsAnswer::Outcome::Failed;
    a.error = unavailable("https");
    return a;
  }
};

class NullStorage final : public Storage {
 public:
  // Zero bytes would look like a full disk, so the missing figure is reported as an error.
  Result<std::uint64_t> free_space(const std::filesystem::path&) override { return err(unavailable("free space")); }
};

}  // namespace

Platform null_platform() {
  // Designated initialisers must follow the order in which the members are declared, so a new
  // facility goes in at its declared place. Each call makes new objects, so a test that replaces
  // one facility in its platform leaves those of other calls alone.
  return Platform{
      .screen = {.display = std::make_shared<NullDisplay>(),
                 .copier = std::make_shared<NullCopier>(),
                 .scale = std::make_shared<NullScale>(),
                 .compositing = std::make_shared<NullCompositing>(),
                 .frames = std::make_shared<NullFrames>()},
      .windows = {.own = std::make_shared<NullWindows>(),
                  .others = std::make_shared<NullDirectory>(),
                  .elements = std::make_shared<NullElements>(),
                  .grabber = std::make_shared<NullGrabber>(),
                  .hotkeys = std::make_shared<NullHotkeys>(),
                  .input = std::make_shared<NullInput>()},
      .media = {.sound = std::make_shared<NullSound>(),
                .recording = std::make_shared<NullRecording>(),
                .ocr = std::make_shared<NullOcr>()},
      .desktop = {.clipboard = std::make_shared<NullClipboard>(),
                  .opener = std::make_shared<NullOpener>(),
                  .trash = std::make_shared<NullTrash>(),
                  .dialogs = std::make_shared<NullDialogs>(),
                  .messages = std::make_shared<NullMessages>(),
                  .tray = std::make_shared<NullTray>(),
                  .autostart = std::make_shared<NullAutoStart>(),
                  .https = std::make_shared<NullHttps>(),
                  .storage = std::make_shared<NullStorage>()},
  };
}

}  // namespace lv::platform
