// The Linux output facilities that need no display: GIO trash, the opener's refusals and
// its "no handler" answer, GStreamer decoding of the bundled shutter sound, and gdk-pixbuf
// reading our top-down bitmap.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include "support/wait.h"
#include <sys/stat.h>

#include <filesystem>

#include "output/clipboard.h"
#include "platform/opener.h"
#include "platform/sound.h"
#include "platform/trash.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace lv;

// Runs against the real GIO trash, with the temporary home standing in for the user's, so that
// nothing lands in the trash of whoever runs the tests.
TEST(GioTrash, MovesIntoTheHomeTrashWithItsInfoAndNeverDeletes) {
  test::TempHome home;
  const fs::path file = home.root() / "Pictures" / "Lumivane" / "shot.png";
  test::write_file(file, "png bytes");
  auto t = platform::make_system_trash();
  auto trashed = t->trash(file.string());
  // GIO can refuse to trash on some file systems. Only that kind of failure skips the test; any
  // other one fails it at the assertion below.
  if (!trashed && trashed.error().kind == platform::TrashError::Kind::NotSupported)
    GTEST_SKIP() << "no trash on this file system: " << trashed.error().message;
  ASSERT_TRUE(trashed) << trashed.error().message;
  EXPECT_FALSE(fs::exists(file));
  // The home trash keeps the content under files and a record of the same name plus .trashinfo
  // under info. The record's Path is what a restore uses, so it must hold the original location.
  const fs::path trash = home.root() / ".local/share/Trash";
  EXPECT_EQ(test::read_file(trash / "files" / "shot.png"), "png bytes");
  std::string info = test::read_file(trash / "info" / "shot.png.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path=" + file.string()), std::string::npos);

  // A missing file must be told apart from a trash that refused, because callers word the two
  // differently.
  auto missing = t->trash((home.root() / "gone.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::TrashError::Kind::NotFound);
}

TEST(GioOpener, RefusesRunnableFilesAndMapsMissingHandlers) {
  test::TempHome home;
  // The type database but no application folders: nothing handles any type.
  const fs::path dirs = home.root() / "data-dirs";
  fs::create_directories(dirs);
  fs::create_directory_symlink("/usr/share/mime", dirs / "mime");
  // Has to be in place before the opener is used, so that type lookups see this folder and not the
  // system's installed applications.
  home.setenv("XDG_DATA_DIRS", dirs.string());
  auto op = platform::make_system_opener();

  auto missing = op->open((home.root() / "gone.bin").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::OpenError::Kind::NotFound);

  // Each runnable file here would create "ran" in the temporary home if it were started. The last
  // check of the test looks for that file, so a launch is noticed even if the returned error looks
  // right.
  const fs::path script = home.root() / "run.sh";
  test::write_file(script, "#!/bin/sh\ntouch " + (home.root() / "ran").string() + "\n");
  ::chmod(script.c_str(), 0755);
  auto refused = op->open(script.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::OpenError::Kind::Refused);

  // The cases below depend on recognising a file's type, which needs the shared MIME database. The
  // checks above rely on existence and mode bits and have already run.
  if (!fs::exists("/usr/share/mime/mime.cache")) GTEST_SKIP() << "no shared MIME database";
  // Not runnable by its mode, but a script by its type.
  const fs::path plain_script = home.root() / "plain.sh";
  test::write_file(plain_script, "#!/bin/sh\ntouch " + (home.root() / "ran").string() + "\n");
  auto refused_plain = op->open(plain_script.string());
  ASSERT_FALSE(refused_plain);
  EXPECT_EQ(refused_plain.error().kind, platform::OpenError::Kind::Refused)
      << refused_plain.error().message;

  // A desktop entry is plain text without the executable bit, but opening it could run its Exec
  // line, so it must be refused as well.
  const fs::path entry = home.root() / "evil.desktop";
  test::write_file(entry, "[Desktop Entry]\nType=Application\nName=x\nExec=touch " +
                              (home.root() / "ran").string() + "\n");
  auto refused_entry = op->open(entry.string());
  ASSERT_FALSE(refused_entry);
  EXPECT_EQ(refused_entry.error().kind, platform::OpenError::Kind::Refused);

  const fs::path data = home.root() / "blob.lvtest";
  // Four control bytes and the seven characters of " binary" make 11. The file is harmless data,
  // so it passes the refusal checks and fails only because no application is registered for it.
  test::write_file(data, std::string("\x01\x02\x03\x04 binary", 11));
  auto none = op->open(data.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, platform::OpenError::Kind::NoHandler);
  EXPECT_FALSE(fs::exists(home.root() / "ran"));
}

namespace {
// True only if every named file exists in this one folder; a system that keeps its plugins
// elsewhere gets false, and the test that asks is skipped.
bool has_plugins(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    fs::path p = fs::path("/usr/lib/x86_64-linux-gnu/gstreamer-1.0") / n;
    if (!fs::exists(p)) return false;
  }
  return true;
}
fs::path bundled_sound() { return LV_SHUTTER_SOUND_FILE; }
}  // namespace

TEST(GstSound, TheBundledShutterDecodesAndPlaysWithinItsLength) {
  if (!has_plugins({"libgstplayback.so", "libgstmpg123.so", "libgstaudioparsers.so"}))
    GTEST_SKIP() << "GStreamer decoders not installed";
  const fs::path mp3 = bundled_sound();
  ASSERT_TRUE(fs::exists(mp3)) << mp3;
  // fakesink takes the decoded audio and throws it away, so no sound device is needed.
  auto player = platform::make_system_sound_player("fakesink");
  // Ended by the clip's end, not by the caller's bound: the bound is far beyond anything a
  // loaded machine takes to play a short clip, so only a play that waits it out comes near.
  const auto bound = std::chrono::seconds(180);
  auto t0 = std::chrono::steady_clock::now();
  auto played = player->play(mp3.string(), bound);
  // Taken right after play returns, before any check can add to the time. Below, bound / 3 is 60
  // seconds: a play that sat out the full 180 would fail there.
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(played) << (played ? "" : played.error().message);
  EXPECT_LT(took, bound / 3);
}

TEST(GstSound, FailuresAreReportedByStage) {
  test::TempHome home;
  // Each failure ends the play at once; the bound only stops a play that wrongly goes on.
  auto fake_out = platform::make_system_sound_player("fakesink");
  // A missing file fails at Open with the system's own error text, before any decoding starts.
  auto missing = fake_out->play((home.root() / "none.mp3").string(), lv::test::kGenerous);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, platform::SoundError::Stage::Open);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // This file exists and has the right extension, so opening succeeds and only its content can
  // fail, which makes the stage Decode.
  test::write_file(home.root() / "text.mp3", "this is not audio at all, just words\n");
  auto junk = fake_out->play((home.root() / "text.mp3").string(), lv::test::kGenerous);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().stage, platform::SoundError::Stage::Decode);

  // Here the clip is good and the output is what cannot be made, so the stage must be Output even
  // though a valid file was given.
  auto no_sink = platform::make_system_sound_player("no-such-sink-element");
  auto out = no_sink->play(bundled_sound().string(), lv::test::kGenerous);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().stage, platform::SoundError::Stage::Output);
}

TEST(Bitmap, GdkPixbufReadsTheTopDownBmp) {
  imaging::Image img(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(y == 0 ? 255 : 0);  // red top row, blue bottom row
      p[1] = 0;
      p[2] = static_cast<std::uint8_t>(y == 0 ? 0 : 255);
      p[3] = 255;
    }
  // rgba_to_dib gives the bitmap without a file header and dib_to_bmp turns it into a full BMP
  // file, the form the loader expects.
  auto bmp = output::dib_to_bmp(output::rgba_to_dib(img));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
  ASSERT_TRUE(loader);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bmp.data(), bmp.size(), nullptr));
  // Closing tells the loader that the data has ended, so the picture is complete before it is
  // fetched.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_TRUE(pb);
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 2);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  // Rows may be padded: three RGB pixels take 9 bytes, but the next row can start later, so the
  // second row is reached through the stride.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  EXPECT_EQ(px[0], 255);              // top-left red
  // BMP stores blue first. Checking both red and blue in each row catches swapped channels as well
  // as a picture turned upside down.
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(px[stride + 0], 0);       // bottom-left blue
  EXPECT_EQ(px[stride + 2], 255);
  // The loader owns the pixbuf, so pb and px are valid only up to here and pb is not released
  // separately.
  g_object_unref(loader);
}
