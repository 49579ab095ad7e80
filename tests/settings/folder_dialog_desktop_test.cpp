// The GTK folder picker behind pick_save_folder, on a real display: the asking thread
// waits while the main loop shows the dialog; cancel and a chosen folder come back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/panic.h"
#include "platform/dialog.h"
#include "runtime/main_loop.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace lv {
namespace {

// Answers the first file chooser dialog that appears, from the main loop.
struct Answerer {
  int response;
  std::string folder;
  bool done = false;
  bool folder_set = false;
};

// The chooser selects a folder asynchronously (after its listing loads): true once it has.
bool shows_folder(GtkFileChooser* chooser, const std::string& folder) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  bool same = name && folder == name;
  g_free(name);
  return same;
}

gboolean answer_dialog(gpointer data) {
  auto* a = static_cast<Answerer*>(data);
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      auto* chooser = GTK_FILE_CHOOSER(l->data);
      if (!a->folder.empty()) {
        if (!a->folder_set) gtk_file_chooser_set_filename(chooser, a->folder.c_str());
        a->folder_set = true;
        if (!shows_folder(chooser, a->folder)) break;  // asked again on the next tick
      }
      gtk_dialog_response(GTK_DIALOG(l->data), a->response);
      a->done = true;
      break;
    }
  }
  g_list_free(tops);
  return a->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

platform::FolderChoice pick_with(Answerer& a, const std::string& start) {
  auto dialogs = platform::make_gtk_dialogs();
  std::promise<Result<platform::FolderChoice>> result;
  auto f = result.get_future();
  std::thread asker([&] { result.set_value(dialogs->pick_folder(start)); });
  g_timeout_add(50, answer_dialog, &a);
  auto deadline = std::chrono::steady_clock::now() + lv::test::kGenerous;
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  asker.join();
  auto picked = f.get();
  EXPECT_TRUE(picked.ok()) << picked.error();
  return picked ? picked.value() : platform::FolderChoice{};
}

class FolderDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr)) {
      usable = true;
      runtime::attach_main_loop();
    }
  }
  void SetUp() override {
    if (!usable) GTEST_SKIP() << "no display";
  }
  static inline bool usable = false;
};

TEST_F(FolderDialog, CancelAndChoice) {
  test::TempHome home;
  std::filesystem::path picked = home.root() / "캡처";
  std::filesystem::create_directories(picked);

  Answerer cancel{GTK_RESPONSE_CANCEL, "", false};
  auto c = pick_with(cancel, home.root().string());
  EXPECT_TRUE(cancel.done);
  EXPECT_EQ(c.outcome, platform::FolderChoice::Outcome::Cancelled);

  Answerer accept{GTK_RESPONSE_ACCEPT, picked.string(), false};
  auto a = pick_with(accept, home.root().string());
  ASSERT_EQ(a.outcome, platform::FolderChoice::Outcome::Chosen);
  EXPECT_EQ(std::filesystem::path(a.path), picked);
}

// A folder whose name is not UTF-8 comes back as the file system names it, byte for byte;
// pick_save_folder turns it into text.
TEST_F(FolderDialog, ANameThatIsNotUtf8ComesBackAsItsBytes) {
  test::TempHome home;
  std::filesystem::path picked = home.root() / "caf\xe9";
  std::filesystem::create_directories(picked);
  Answerer accept{GTK_RESPONSE_ACCEPT, picked.string(), false};
  auto a = pick_with(accept, home.root().string());
  ASSERT_EQ(a.outcome, platform::FolderChoice::Outcome::Chosen);
  EXPECT_EQ(a.path, picked.string());
}

TEST_F(FolderDialog, NeverWaitsOnTheMainThread) {
  auto refused = platform::make_gtk_dialogs()->pick_folder("/");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a dialog cannot wait on the main thread");
}

}  // namespace
}  // namespace lv
