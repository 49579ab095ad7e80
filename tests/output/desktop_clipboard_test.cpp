// The real clipboard under an X server: what another X client (xclip) sees after a copy.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "output/clipboard.h"
#include "runtime/main_loop.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace lv;

namespace {

// Set once for the suite. It stays false without a display or when GTK cannot start, and SetUp
// then skips every test.
bool g_gtk = false;

// The desktop's clipboard, one for the whole program as in a run.
platform::Clipboard& desktop_clipboard() {
  // Built at the first call, which comes from a test body and so after GTK has been initialised in
  // SetUpTestSuite.
  static const std::shared_ptr<platform::Clipboard> c = platform::make_system_clipboard();
  return *c;
}

class DesktopClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    g_gtk = gtk_init_check(nullptr, nullptr);
    if (g_gtk) runtime::attach_main_loop();
  }
  void SetUp() override {
    if (!g_gtk) GTEST_SKIP() << "no X display";
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip missing";
  }

  // Runs a shell command while this (main) thread keeps serving the selection.
  std::string run(const std::string& cmd) {
    // An X selection is served by the program that owns it, so xclip waits for an answer from this
    // process. Reading the pipe on the main thread would block that answer and hang both sides;
    // the read therefore runs on its own thread.
    std::string out;
    std::atomic<bool> done{false};
    std::thread t([&] {
      // Error output is dropped and the exit status is not kept, so a failing command shows up as
      // an empty or short string in the caller's comparison.
      if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
      }
      // Set after the last append; together with the join below this means out is complete before
      // the main thread reads it.
      done = true;
    });
    // Passing FALSE keeps each iteration from blocking, so done is looked at again about every
    // millisecond even when no event arrives.
    while (!done) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    return out;
  }

  // A copy from a worker thread, as the capture flows make it.
  template <class F>
  auto from_worker(F fn) {
    // The optional lets the result type go without a default constructor. It is filled before done
    // is set, so the dereference after the join always finds a value, unless fn throws, which ends
    // the program.
    std::optional<decltype(fn())> r;
    std::atomic<bool> done{false};
    std::thread t([&] {
      r = fn();
      done = true;
    });
    // The main loop has to keep turning here, because a copy started on another thread may need
    // work done on this one before it can return.
    while (!done) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    return *r;
  }

  test::TempHome home;
};

}  // namespace

TEST_F(DesktopClipboard, ImageCopyOffersImageAndFileTargetsAndPastesThePng) {
  imaging::Image img(64, 32);
  // The cast wraps every 256 bytes, giving a repeating pattern over 64 * 32 * 4 = 8192 bytes.
  // Alpha is then forced to 255, since an RGB PNG carries none and the decoded pixels could not
  // match otherwise.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  auto png = imaging::encode_png_rgb(img);
  ASSERT_TRUE(png);
  const fs::path file = home.root() / "Lumivane shot.png";
  test::write_file(file, std::string(png->begin(), png->end()));

  auto copied = from_worker([&] { return output::copy_image_file_to_clipboard(desktop_clipboard(), file.string(), true); });
  ASSERT_TRUE(copied.ok()) << copied.error();
  std::string targets = run("xclip -selection clipboard -t TARGETS -o");
  for (const char* t : {"image/png", "image/bmp", "text/uri-list", "x-special/gnome-copied-files"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " in:\n"
                                                  << targets;

  std::string pasted = run("xclip -selection clipboard -t image/png -o");
  // The clipboard's PNG is expected to be the encoded one passed through add_png_dpi_chunk,
  // compared byte for byte; the decode below shows that the pixels are unaffected.
  output::Bytes expected = output::add_png_dpi_chunk(*png);
  EXPECT_EQ(pasted, std::string(expected.begin(), expected.end()));
  auto decoded = imaging::decode_png(output::Bytes(pasted.begin(), pasted.end()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, img.rgba);

  // The URI list needs the space escaped as %20 and the line ended by CR LF.
  EXPECT_EQ(run("xclip -selection clipboard -t text/uri-list -o"),
            "file://" + fs::path(home.root()).string() + "/Lumivane%20shot.png\r\n");
  std::string bmp = run("xclip -selection clipboard -t image/bmp -o");
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // 54 bytes of headers plus 32 rows of 64 * 3 = 192 bytes make 6198. 192 is a multiple of four,
  // so the rows need no padding.
  EXPECT_EQ(bmp.size(), 54u + 64 * 3 * 32);
}

TEST_F(DesktopClipboard, FileCopyPastesAsUriListAndTextAsUtf8) {
  const fs::path file = home.root() / "clip.mp4";
  test::write_file(file, "video");
  ASSERT_TRUE(from_worker([&] { return output::copy_file_to_clipboard(desktop_clipboard(), file.string()); }).ok());
  EXPECT_EQ(run("xclip -selection clipboard -t text/uri-list -o"),
            "file://" + file.string() + "\r\n");
  // This target starts with the verb on its own line and, unlike the URI list, has no line end
  // after the last URI.
  EXPECT_EQ(run("xclip -selection clipboard -t x-special/gnome-copied-files -o"),
            "copy\nfile://" + file.string());
  std::string t = run("xclip -selection clipboard -t TARGETS -o");
  // A copied file that is not offered as a picture must not advertise an image target, or a
  // program could ask for pixels that do not exist.
  EXPECT_EQ(t.find("image/png"), std::string::npos);

  ASSERT_TRUE(output::set_clipboard_text(desktop_clipboard(), "캡처 😀 text").ok());  // on the main thread: inline
  EXPECT_EQ(run("xclip -selection clipboard -t UTF8_STRING -o"), "캡처 😀 text");
  std::string tt = run("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(tt.find("text/plain;charset=utf-8"), std::string::npos) << tt;
}
