// The preview window of the real program: a library recording shown in a decorated 720 × 540
// window that plays it (the video's clock runs and its picture is not black on the screen),
// reused by the next preview; recordings shown and played there as they are saved.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include "core/paths.h"
#include "desktop/road.h"
#include "desktop/xserver.h"
// Xlib's macro (an int) would shadow lv::Status, which the encoder's header uses.
#ifdef Status
#undef Status
#endif
#include "recording/encoders/mp4_encoder.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// Two seconds of a bright moving pattern, written by the program's own MP4 encoder.
void write_mp4(const fs::path& path) {
  recording::WindowsMfEncoder enc;
  enc.set_video_choice({});
  recording::EncoderConfig c;
  c.output_path = path;
  c.width = 320;
  c.height = 240;
  c.fps = 30;
  c.bitrate = 2'000'000;
  c.sample_rate = 48000;
  c.audio_bitrate = 128000;
  c.max_duration_ms = 60000;
  ASSERT_TRUE(enc.init(c).ok());
  for (int i = 0; i < 60; ++i) {
    recording::VideoFrame f;
    f.timestamp_us = std::uint64_t(i) * 33'333;
    f.pixels.resize(320 * 240 * 4);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        auto* p = &f.pixels[(std::size_t(y) * 320 + x) * 4];
        bool band = ((x + i * 4) / 40) % 2 == 0;
        p[0] = band ? 40 : 230;   // blue
        p[1] = band ? 200 : 120;  // green
        p[2] = band ? 250 : 30;   // red
        p[3] = 255;
      }
    ASSERT_TRUE(enc.push_video_frame(std::move(f)).ok());
  }
  enc.set_end_time(2'000'000);
  ASSERT_TRUE(enc.finalize().ok());
}

// Files the recording in the running program's library, as a finished recording is filed.
void file_entry(const std::string& uuid, const fs::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((paths::db_dir() / "index.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO captures (uuid, media_type, created_at, archive_path, file_size, width, height, "
                               "capture_kind, duration_ms, has_audio) VALUES (?1, 'video', ?2, ?3, ?4, 320, 240, 'region', 2000, 0)",
                               -1, &st, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_text(st, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
  // clang-format off
  sqlite3_bind_int64(st, 2, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count());
  // clang-format on
  sqlite3_bind_text(st, 3, path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 4, std::int64_t(fs::file_size(path)));
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(Road, PreviewPlaysALibraryRecordingInItsWindowAndIsReused) {
  const std::string uuid = "5b0c6e2a-3f1d-4c8b-9a7e-1d2c3b4a5f60";
  const fs::path mp4 = paths::archive_dir() / "2026-12" / "Lumivane-20261215-120000.mp4";
  fs::create_directories(mp4.parent_path());
  write_mp4(mp4);
  file_entry(uuid, mp4);
  std::string e;
  const std::string open = "window.lumivane.invoke('open_capture_in_preview', {uuid: '" + uuid + "'}).then(() => true)";
  ASSERT_TRUE(eval_main(open, &e)) << e;
  XServer x;
  std::optional<Window> w;
  // Titled natively in Korean, then by the page in its language.
  auto preview = [&x]() {
    auto k = x.client_named("동영상 미리보기");
    return k ? k : x.client_named("Video preview");
  };
  ASSERT_TRUE(wait_until([&] { return (w = preview()).has_value(); }, std::chrono::seconds(20)));
  // Managed and decorated, 720 × 540 inside.
  std::optional<XServer::Geometry> g;
  ASSERT_TRUE(wait_until([&] { return (g = x.geometry(*w)) && g->mapped && g->w == 720 && g->h == 540; }, std::chrono::seconds(10)))
      << (g ? std::to_string(g->w) + "x" + std::to_string(g->h) : "no geometry");
  EXPECT_FALSE(g->override_redirect);

  // The video plays: its clock advances past half a second.
  std::optional<std::string> t;
  ASSERT_TRUE(wait_until(
      [&] {
        t = drive(port_, "mode=preview", "(() => { const v = document.querySelector('video'); return v && !v.error ? v.currentTime : (v ? 'error ' + v.error.code : document.body.innerText); })()", &e);
        return t && std::atof(t->c_str()) > 0.5;
      },
      std::chrono::seconds(20)))
      << (t ? *t : e);
  // Its picture is on the screen: the middle of the media area is not black.
  auto facts = drive(port_, "mode=preview", "document.querySelector('.pv-resolution')?.textContent ?? ''", &e);
  ASSERT_TRUE(facts) << e;
  EXPECT_EQ(*facts, "\"Resolution 320 × 240\"");
  auto rect = drive(port_, "mode=preview",
                    "(() => { const r = document.querySelector('video').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()",
                    &e);
  ASSERT_TRUE(rect) << e;
  int cx = 0, cy = 0;
  ASSERT_EQ(std::sscanf(rect->c_str(), "[%d,%d]", &cx, &cy), 2);
  auto rgb = x.root_rgb(g->x + cx - 20, g->y + cy - 20, 40, 40);
  int bright = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) bright += (rgb[i] + rgb[i + 1] + rgb[i + 2]) > 150;
  EXPECT_GT(bright, 400) << "the video area is black";

  // A second preview goes to the same window.
  ASSERT_TRUE(eval_main(open, &e)) << e;
  ASSERT_TRUE(wait_until(
      [&] {
        auto again = preview();
        return again && *again == *w;
      },
      std::chrono::seconds(5)));
  int windows = 0;
  for (Window c : x.window_list("_NET_CLIENT_LIST")) windows += x.name(c) == "동영상 미리보기" || x.name(c) == "Video preview";
  EXPECT_EQ(windows, 1);
}

// The preview's titles: native Korean first, then the page's for a video and a GIF.
constexpr const char* kPreviewTitles[] = {"동영상 미리보기", "GIF 미리보기", "Video preview", "GIF preview"};
std::optional<Window> preview_window(XServer& x) {
  for (const char* t : kPreviewTitles)
    if (auto w = x.client_named(t)) return w;
  return std::nullopt;
}

// Share of bright pixels in a root rectangle, and its mean colour.
struct Look {
  double bright = 0;
  int r = 0, g = 0, b = 0;
};
Look look_at(XServer& x, int cx, int cy) {
  auto rgb = x.root_rgb(cx - 20, cy - 20, 40, 40);
  Look l;
  long sr = 0, sg = 0, sb = 0, n = 0, bright = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3, ++n) {
    sr += rgb[i], sg += rgb[i + 1], sb += rgb[i + 2];
    bright += (rgb[i] + rgb[i + 1] + rgb[i + 2]) > 150;
  }
  if (n == 0) return l;
  l.bright = double(bright) / double(n);
  l.r = int(sr / n), l.g = int(sg / n), l.b = int(sb / n);
  return l;
}

TEST_F(Road, SavedRecordingsShowAndPlayInThePreviewAsTheyAreSaved) {
  // A window whose colour steps through red, green and blue every 100 ms.
  Process target({LV_COLOR_WINDOW, "lv-preview-target", "200", "150", "320", "240"});
  const std::string id = visible_window_id("lv-preview-target");
  ASSERT_FALSE(id.empty());
  std::string e;
  const auto log = home_.root() / ".local/state/Lumivane/logs/Lumivane.log";
  XServer x;
  std::optional<Window> first;
  // Two recordings of the window through its frame, each stopped after a while and saved.
  for (const char* format : {"mp4", "gif"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(eval_main("window.lumivane.invoke('start_video_window', {hwnd: " + id + "}).then(v => v === null)", &e), "true") << e;
    auto count_in_log = [&](const char* line) {
      std::size_t n = 0;
      const std::string t = read_file(log);
      for (auto p = t.find(line); p != std::string::npos; p = t.find(line, p + 1)) ++n;
      return n;
    };
    const std::size_t frames_before = count_in_log("[capture] first frame");
    // The encoder logs once for every 30 frames it takes.
    const std::size_t encoded_before = count_in_log("[perf-enc] push");
    auto started = eval_main(std::string("window.lumivane.invoke('start_recording', {format: '") + format +
                                 "', audio: false, quality: 'low'}).then(p => p.startsWith('/'))",
                             &e);
    ASSERT_EQ(started, "true") << e;
    ASSERT_TRUE(wait_until([&] { return count_in_log("[capture] first frame") > frames_before; }, std::chrono::seconds(10)));
    // Some seconds of the changing window: 120 frames taken by the encoder.
    ASSERT_TRUE(wait_until([&] { return count_in_log("[perf-enc] push") >= encoded_before + 4; }, std::chrono::seconds(60)))
        << "the encoder did not take 120 frames";
    ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_recording').then(() => true)", &e)) << e;
    std::optional<Window> w;
    std::optional<XServer::Geometry> g;
    ASSERT_TRUE(wait_until([&] { return (w = preview_window(x)) && (g = x.geometry(*w)) && g->mapped; }, std::chrono::seconds(30)));
    if (!first) first = w;
    EXPECT_EQ(*w, *first) << "the second preview has a window of its own";
    int windows = 0;
    for (Window c : x.window_list("_NET_CLIENT_LIST"))
      for (const char* t : kPreviewTitles) windows += x.name(c) == t;
    EXPECT_EQ(windows, 1);

    // The saved file, as the page shows it.
    std::optional<std::string> file;
    ASSERT_TRUE(wait_until(
        [&] {
          file = drive(port_, "mode=preview", "new URLSearchParams(location.search).get('format')", &e);
          return file == std::string("\"") + format + "\"";
        },
        std::chrono::seconds(10)))
        << file.value_or(e);
    const std::string media = std::string(format) == "gif" ? ".pv-image" : ".pv-video";
    std::optional<std::string> at;
    ASSERT_TRUE(wait_until(
        [&] {
          at = drive(port_, "mode=preview",
                     "(() => { const m = document.querySelector('" + media +
                         "'); if (!m || (m.tagName === 'IMG' ? !m.complete || !m.naturalWidth : m.readyState < 2)) return null; "
                         "const r = m.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()",
                     &e);
          return at && *at != "null";
        },
        std::chrono::seconds(20)))
        << at.value_or(e) << " " << drive(port_, "mode=preview", "document.body.innerText", &e).value_or(e);
    int cx = 0, cy = 0;
    ASSERT_EQ(std::sscanf(at->c_str(), "[%d,%d]", &cx, &cy), 2) << *at;
    g = x.geometry(*w);
    ASSERT_TRUE(g);
    // It plays: the picture in the middle of the media is bright and changes colour.
    // Looked at until its colour has changed.
    std::vector<Look> looks;
    EXPECT_TRUE(wait_until(
        [&] {
          looks.push_back(look_at(x, g->x + cx, g->y + cy));
          const auto &a = looks.front(), &l = looks.back();
          return std::abs(l.r - a.r) + std::abs(l.g - a.g) + std::abs(l.b - a.b) > 120;
        },
        std::chrono::seconds(60)))
        << "the picture stands still";
    for (const auto& l : looks) EXPECT_GT(l.bright, 0.5) << "the media area is dark: " << l.r << "," << l.g << "," << l.b;
    if (std::string(format) == "gif") {
      // Its length, from the frames' delays: whole seconds as ffprobe counts them.
      // The trace has its own writer thread: the line comes when it has written it.
      const std::string key = " rec.saved: ";
      std::string trace;
      wait_until([&] { return (trace = read_file(home_.root() / ".config/Lumivane/video_overlay_events.log")).find(key) != std::string::npos; },
                 std::chrono::seconds(10));
      const auto p = trace.rfind(key);
      ASSERT_NE(p, std::string::npos) << trace;
      const std::string gif = trace.substr(p + key.size(), trace.find('\n', p) - p - key.size());
      const double secs = std::atof(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + gif + "'").out.c_str());
      ASSERT_GT(secs, 1.0) << gif;
      char want[32];
      std::snprintf(want, sizeof want, "\"Duration 0:%02d\"", int(secs));
      std::optional<std::string> d;
      EXPECT_TRUE(wait_until([&] { return (d = drive(port_, "mode=preview", "document.querySelector('.pv-duration')?.textContent ?? ''", &e)) == want; },
                             std::chrono::seconds(5)))
          << d.value_or(e) << " / " << want;
    } else {
      // Its clock runs: the picture's change alone could come from the first frames.
      std::optional<std::string> t;
      EXPECT_TRUE(wait_until(
          [&] {
            t = drive(port_, "mode=preview", "document.querySelector('video').currentTime", &e);
            return t && std::atof(t->c_str()) > 0.3;
          },
          std::chrono::seconds(10)))
          << t.value_or(e);
    }
  }
}

// A library MP4 plays in the library window's own viewer, and a library GIF animates there.
TEST_F(Road, LibraryViewerPlaysAnMp4AndAnimatesAGif) {
  const fs::path lib = home_.root() / "Pictures/Lumivane";
  const fs::path mp4 = lib / "Videos/2026-12/Lumivane-20261215-120000.mp4";
  const fs::path gif = lib / "GIFs/2026-12/Lumivane-20261215-120100.gif";
  fs::create_directories(mp4.parent_path());
  fs::create_directories(gif.parent_path());
  write_mp4(mp4);
  // Two frames of 100 ms each, a bright red and a bright green, for ever.
  ASSERT_EQ(run_command("convert -delay 10 -size 200x150 xc:'#ff3030' xc:'#30ff30' -loop 0 '" + gif.string() + "'").status, 0);
  const std::string video_id = "6c1d7f3b-4a2e-4d9c-8b8f-2e3d4c5b6a71", gif_id = "7d2e8a4c-5b3f-4eaf-9c90-3f4e5d6c7b82";
  file_entry(video_id, mp4);
  file_entry(gif_id, gif);
  {
    // The second entry is the GIF it is.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((paths::db_dir() / "index.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, ("UPDATE captures SET media_type = 'gif', width = 200, height = 150 WHERE uuid = '" + gif_id + "'").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::string e;
  ASSERT_TRUE(eval_main("window.lumivane.invoke('open_archive').then(() => true)", &e)) << e;
  auto library = [&](const std::string& js) { return drive(port_, "mode=archive", js, &e); };
  ASSERT_TRUE(wait_until([&] { return library("document.querySelectorAll('.ar-card').length") == "2"; }, std::chrono::seconds(20))) << e;
  XServer x;
  std::optional<Window> w;
  ASSERT_TRUE(wait_until([&] { return (w = x.client_named("Library")) || (w = x.client_named("보관함")); }, std::chrono::seconds(10)));

  // The centre of the viewer's media on the root window, once it shows a picture.
  auto media_centre = [&](const std::string& selector, const std::string& ready) -> std::optional<std::pair<int, int>> {
    std::optional<std::string> at;
    if (!wait_until([&] {
          at = library("(() => { const m = document.querySelector('" + selector + "'); if (!m || !(" + ready +
                       ")) return null; const r = m.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
          return at && *at != "null";
        },
                    std::chrono::seconds(20)))
      return std::nullopt;
    auto g = x.geometry(*w);
    int cx = 0, cy = 0;
    if (!g || std::sscanf(at->c_str(), "[%d,%d]", &cx, &cy) != 2) return std::nullopt;
    return std::pair{g->x + cx, g->y + cy};
  };
  // The picture there changes (within a generous deadline).
  auto changes = [&](std::pair<int, int> c) {
    const Look first = look_at(x, c.first, c.second);
    return wait_until(
        [&] {
          const Look now = look_at(x, c.first, c.second);
          return now.bright > 0.3 && std::abs(now.r - first.r) + std::abs(now.g - first.g) + std::abs(now.b - first.b) > 120;
        },
        std::chrono::seconds(10));
  };

  ASSERT_TRUE(library("(document.querySelector('.ar-card[data-uuid=\"" + video_id + "\"]').click(), true)")) << e;
  std::optional<std::string> t;
  ASSERT_TRUE(wait_until(
      [&] {
        t = library("(() => { const v = document.querySelector('.ar-viewer video'); return v && !v.error ? v.currentTime : (v ? 'error ' + v.error.code : 'none'); })()");
        return t && std::atof(t->c_str()) > 0.5;
      },
      std::chrono::seconds(20)))
      << t.value_or(e);
  auto centre = media_centre(".ar-viewer video", "m.readyState >= 2");
  ASSERT_TRUE(centre);
  // The two-second clip plays on while its picture is looked at.
  ASSERT_EQ(library("(v => { v.loop = true; return v.play().then(() => true); })(document.querySelector('.ar-viewer video'))"), "true") << e;
  EXPECT_GT(look_at(x, centre->first, centre->second).bright, 0.3) << "the video area is dark";
  EXPECT_TRUE(changes(*centre)) << "the video's picture stands still";

  ASSERT_TRUE(library("(document.querySelector('.ar-viewer-x').click(), true)")) << e;
  ASSERT_TRUE(library("(document.querySelector('.ar-card[data-uuid=\"" + gif_id + "\"]').click(), true)")) << e;
  centre = media_centre(".ar-viewer img", "m.complete && m.naturalWidth > 0");
  ASSERT_TRUE(centre) << e;
  EXPECT_TRUE(changes(*centre)) << "the GIF stands still";
}

// The preview's save-as chooser, in each language of the program: titled with the words of
// a save dialog and opened in the save folder (not the folder the program runs in), so that
// Return saves the copy there.
struct SaveAsCase {
  const char* locale;
  const char* preview_title;
  const char* chooser_title;
};

class PreviewSaveAs : public Road, public testing::WithParamInterface<SaveAsCase> {
 protected:
  void before_start() override {
    env_["LANG"] = GetParam().locale;
    env_["LC_ALL"] = "";
    env_["LC_MESSAGES"] = "";
  }
};

TEST_P(PreviewSaveAs, TheChooserIsTitledAsASaveDialogAndOpensInTheSaveFolder) {
  const std::string uuid = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
  // Where the program keeps recordings (a copy is saved only from there).
  const fs::path mp4 = home_.root() / "Pictures" / "Lumivane" / "Videos" / "2026-12" / "Lumivane-20261215-130000.mp4";
  fs::create_directories(mp4.parent_path());
  write_mp4(mp4);
  file_entry(uuid, mp4);
  std::string e;
  auto folder = eval_main("window.lumivane.invoke('get_settings').then(s => s.save_folder)", &e);
  ASSERT_TRUE(folder) << e;
  const fs::path save_folder = folder->substr(1, folder->size() - 2);
  ASSERT_FALSE(save_folder.empty());
  const fs::path copy = save_folder / mp4.filename();
  ASSERT_FALSE(fs::exists(copy));
  ASSERT_NE(fs::current_path(), save_folder);

  ASSERT_TRUE(eval_main("window.lumivane.invoke('open_capture_in_preview', {uuid: '" + uuid + "'}).then(() => true)", &e)) << e;
  XServer x;
  std::optional<Window> preview;
  ASSERT_TRUE(wait_until([&] { return (preview = x.client_named(GetParam().preview_title)).has_value(); }, std::chrono::seconds(20)));
  // The window has its title before its page has mounted the button.
  ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=preview", "document.querySelector('[data-act=save]') !== null", &e) == "true"; },
                         std::chrono::seconds(20)))
      << e;
  ASSERT_TRUE(drive(port_, "mode=preview", "(document.querySelector('[data-act=save]').click(), true)", &e)) << e;

  std::optional<Window> chooser;
  ASSERT_TRUE(wait_until([&] { return (chooser = x.client_named(GetParam().chooser_title)).has_value(); }, std::chrono::seconds(20)))
      << "no window titled " << GetParam().chooser_title;
  EXPECT_EQ(x.name(*chooser), GetParam().chooser_title);
  // Return takes the proposed name in the folder the chooser shows, once it has the keyboard.
  const std::string id = std::to_string(*chooser);
  run_command("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
  ASSERT_TRUE(wait_until([&] { return x.within(x.focus(), *chooser); }, std::chrono::seconds(60)));
  run_command("xdotool key Return");
  ASSERT_TRUE(wait_until([&] { return fs::exists(copy) && fs::file_size(copy) == fs::file_size(mp4); }, std::chrono::seconds(20)))
      << copy << " was not written";
  EXPECT_FALSE(fs::exists(fs::current_path() / mp4.filename()));
  EXPECT_TRUE(wait_until([&] { return !x.client_named(GetParam().chooser_title).has_value(); }, std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Languages, PreviewSaveAs,
                         testing::Values(SaveAsCase{"en_US.UTF-8", "Video preview", "Save As"},
                                         SaveAsCase{"ko_KR.UTF-8", "동영상 미리보기", "다른 이름으로 저장"}),
                         [](const auto& info) { return std::string(info.param.locale).substr(0, 2); });

}  // namespace
}  // namespace lv::test
