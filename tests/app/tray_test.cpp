/*
 * Checks the tray menu from its texts to its actions. Labels, window titles, handles and submenus
 * are built by functions that depend on their arguments alone, so those tests need no fixture. The
 * others build the icon on a fake tray, change the language or send item ids to the event handler,
 * then read the fake's menu, the window events and the flows called. An item's id ties the two
 * halves together: a window's handle is written into it when the menu is built and read back when
 * the item is chosen.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include "app/states.h"
#include "core/state_registry.h"
#include "core/ui_lang.h"
#include "fakes.h"

namespace lv::app {
namespace {

using platform::MenuItem;

class Tray : public test::ShellTest {};

// Shows one level of a menu as text, with separators as ---; children have to be passed in
// separately.
std::vector<std::string> labels(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (auto& i : items) out.push_back(i.kind == MenuItem::Kind::Separator ? "---" : i.label);
  return out;
}

TEST(TrayLabels, BothLanguagesAndUnknownKeys) {
  struct Row {
    const char* key;
    const char* en;
    const char* ko;
  };
  const Row rows[] = {{"image", "Image capture", "이미지 캡처"},
                      {"cap_region", "Capture area", "영역 지정 캡처"},
                      {"cap_virtual", "Capture full screen", "전체 화면 캡처"},
                      {"win_capture", "Capture window", "특정 창 캡처"},
                      {"record", "Screen recording", "화면 녹화"},
                      {"rec_region", "Record area", "영역 지정 녹화"},
                      {"rec_fullscreen", "Record full screen", "전체 화면 녹화"},
                      {"win_record", "Record window", "특정 창 녹화"},
                      {"win_none", "No open windows", "열린 창 없음"},
                      {"pick_list", "Choose from list…", "목록 창에서 선택…"},
                      {"scroll_capture", "Scroll capture", "스크롤 캡처"},
                      {"open_main", "Open Lumivane", "메인 화면 열기"},
                      {"archive", "Library", "보관함"},
                      {"settings", "Settings", "설정"},
                      {"edit_shortcuts", "Edit shortcuts", "단축키 편집"},
                      {"quit", "Quit", "종료"}};
  for (auto& r : rows) {
    EXPECT_EQ(tray_label("en", r.key), r.en);
    // Only the exact text en gives English; an empty, differently cased or regional code falls to
    // Korean.
    for (const char* lang : {"ko", "", "EN", "en-US", "fr"}) EXPECT_EQ(tray_label(lang, r.key), r.ko);
  }
  // An unknown key gives an empty label in either language, not the key itself.
  EXPECT_EQ(tray_label("en", "nope"), "");
  EXPECT_EQ(tray_label("ko", "nope"), "");
}

TEST(TrayLabels, WindowTitles) {
  const std::string forty(40, 'a');
  EXPECT_EQ(clean_window_title(forty), forty);
  // The limit is 40 characters before the ellipsis, so 41 letters become 40 and the mark, while
  // exactly 40 stay untouched.
  EXPECT_EQ(clean_window_title(forty + "b"), forty + "…");
  // Each of these syllables takes three bytes in UTF-8, so a limit counted in bytes would cut this
  // 120-byte title.
  const std::string hangul40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "가";
    return s;
  }();
  EXPECT_EQ(clean_window_title(hangul40), hangul40);  // counted in characters, not bytes
  EXPECT_EQ(clean_window_title(hangul40 + "나"), hangul40 + "…");
  // Line breaks and tabs turn into spaces, since a tab in a label sets off the shortcut text.
  // Outer blanks are then gone as well, so a blank title ends up empty.
  EXPECT_EQ(clean_window_title("a\nb\tc\rd"), "a b c d");
  EXPECT_EQ(clean_window_title("    "), "");
  EXPECT_EQ(clean_window_title("  x  "), "x");
}

// The whole text must be one signed 64-bit decimal number. The lowest value is read, whereas
// 9223372036854775808, one above the highest, is refused instead of wrapping round.
TEST(TrayLabels, WindowHandlesFromIdentifiers) {
  EXPECT_EQ(read_window_handle("+42"), 42);
  EXPECT_EQ(read_window_handle("-42"), -42);
  EXPECT_EQ(read_window_handle("132456"), 132456);
  EXPECT_EQ(read_window_handle("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "42a", " 42", "42 ", "none", "9223372036854775808", "0x1"})
    EXPECT_FALSE(read_window_handle(bad)) << bad;
}

TEST(TrayMenu, LayoutWithShortcutsInEnglishAndKorean) {
  auto sc = default_shell_settings().shortcuts;
  // The padding must not reach the label, and the blank text below must leave its item without a
  // tab.
  sc[index_of(ShortcutKind::Image)] = "  Ctrl+Alt+C ";
  sc[index_of(ShortcutKind::Fullscreen)] = " ";
  // One window list has failed and the other is empty; both must give the same three-item submenu,
  // so a failure to list windows does not spoil the menu.
  auto en = tray_menu_for("en", sc, err("EnumWindows: cannot open the X display (0)"), std::vector<WindowEntry>{});
  EXPECT_EQ(labels(en), (std::vector<std::string>{"Image capture", "Screen recording",
                                                  "Scroll capture", "---", "Open Lumivane",
                                                  "Library", "Settings", "Edit shortcuts",
                                                  "Quit"}));
  EXPECT_EQ(labels(en[0].children),
            (std::vector<std::string>{"Capture area\tCtrl+Alt+C", "Capture full screen",
                                      "Capture window"}));
  EXPECT_EQ(labels(en[1].children),
            (std::vector<std::string>{"Record area\tCtrl+Alt+R",
                                      "Record full screen\tCtrl+Shift+Alt+A", "Record window"}));
  auto ko = tray_menu_for("ko", sc, err("x"), err("x"));
  EXPECT_EQ(ko[0].children[0].label, "영역 지정 캡처\tCtrl+Alt+C");
  // Index 8 counts the separator at 3, which is an item like the others.
  EXPECT_EQ(ko[8].label, "종료");
  EXPECT_EQ(ko[8].id, "quit");
  // No window: disabled "No open windows", separator, the picker item.
  auto& sub = en[0].children[2];
  ASSERT_EQ(sub.children.size(), 3u);
  EXPECT_EQ(sub.children[0].id, "win_none");
  EXPECT_FALSE(sub.children[0].enabled);
  EXPECT_EQ(sub.children[1].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(sub.children[2].id, "cap_window");
  EXPECT_EQ(sub.children[2].label, "Choose from list…");
  // The third item opens the picker, and its id differs between capture and recording because the
  // id alone tells the handler what to start.
  EXPECT_EQ(en[1].children[2].children[2].id, "rec_window_picker");
}

// The handle goes into the id as a signed decimal, so -7 gives win_-7, a form the handle reader
// accepts. The prefix, win_ or vidwin_, separates capture from recording.
TEST(TrayMenu, WindowItems) {
  std::vector<WindowEntry> ws{{"Editor_one\nfile", 132456, std::nullopt}, {"Neg", -7, std::nullopt}};
  auto cap = window_submenu_for(WindowMenuKind::Capture, "en", ws);
  EXPECT_EQ(cap.children[0].id, "win_132456");
  EXPECT_EQ(cap.children[0].label, "Editor_one file");  // plain text; the tray layer escapes
  EXPECT_EQ(cap.children[1].id, "win_-7");
  EXPECT_EQ(cap.children[2].kind, MenuItem::Kind::Separator);
  auto rec = window_submenu_for(WindowMenuKind::Record, "ko", ws);
  EXPECT_EQ(rec.children[0].id, "vidwin_132456");
  EXPECT_EQ(rec.label, "특정 창 녹화");
}

TEST_F(Tray, BuildIconAndSwitchLanguage) {
  lv::states().emplace<UiLang>();
  ASSERT_TRUE(build_tray_icon().ok());
  auto& icon = tray->icons.at("main-tray");
  EXPECT_EQ(icon.tooltip, "Lumivane");
  EXPECT_EQ(icon.icon.width, 64);
  // 64 x 64 pixels at four bytes each make 16384.
  EXPECT_EQ(icon.icon.rgba.size(), 16384u);
  // No language has been set yet, and the menu starts in Korean.
  EXPECT_EQ(icon.menu[0].label, "이미지 캡처");
  set_ui_language("en");
  EXPECT_EQ(tray->icons.at("main-tray").menu[0].label, "Image capture");
  // EN is not the exact code, so it switches back to Korean, and ko is what gets stored rather
  // than the text passed in.
  set_ui_language("EN");
  EXPECT_EQ(tray->icons.at("main-tray").menu[0].label, "이미지 캡처");
  EXPECT_EQ(ui_lang(), "ko");
}

// The icon's activation shows the main window; the menu is built anew as it opens, so its
// window submenus list the windows open then.
TEST_F(Tray, ActivationShowsMainAndOpeningTheMenuRebuildsIt) {
  lv::states().emplace<UiLang>();
  windows->create(test::opts("main", false));
  ASSERT_TRUE(build_tray_icon().ok());
  // This is a copy: it keeps the callbacks at hand, but its menu stays as first built, so the
  // rebuilt menu is looked up in the fake again below.
  auto icon = tray->icons.at("main-tray");
  ASSERT_TRUE(icon.on_activate && icon.on_menu_opening);
  EXPECT_EQ(icon.menu[0].children[2].children[0].id, "win_none");
  icon.on_activate();
  EXPECT_TRUE(windows->is_visible("main"));
  EXPECT_TRUE(logged("[tray-evt] Activate"));
  // The window appears only after the icon was built, so it can show up in the menu only through a
  // rebuild.
  flows->windows = std::vector<WindowEntry>{{"Probe", 77, std::nullopt}};
  const int sets = tray->menu_sets;
  icon.on_menu_opening();
  // One opening sets the menu once, with both window submenus renewed in that single step.
  EXPECT_EQ(tray->menu_sets, sets + 1);
  EXPECT_EQ(tray->icons.at("main-tray").menu[0].children[2].children[0].id, "win_77");
  EXPECT_EQ(tray->icons.at("main-tray").menu[1].children[2].children[0].id, "vidwin_77");
}

// The page may name its language before a tray exists; the language is kept and no menu is set.
TEST_F(Tray, LanguageWithoutTrayOnlyStores) {
  lv::states().emplace<UiLang>();
  set_ui_language("en");
  EXPECT_EQ(ui_lang(), "en");
  EXPECT_EQ(tray->menu_sets, 0);
}

// Windows titled before the page named its language are titled again when it does; a
// closed window is forgotten.
TEST_F(Tray, LanguageRetitlesTheWindowsTitledBefore) {
  lv::states().emplace<UiLang>();
  platform::WindowOptions o;
  o.label = "archive_window";
  // The call returns the title in the current language and remembers both texts under the label,
  // which is what lets a later switch retitle the window.
  o.title = lv::native_title("archive_window", "Library", "보관함");
  ASSERT_TRUE(windows->create(o).ok());
  lv::native_title("editor_1", "Capture editor", "캡처 편집");  // never built, or closed
  EXPECT_EQ(windows->window("archive_window")->options.title, "보관함");
  set_ui_language("en");
  EXPECT_EQ(windows->window("archive_window")->options.title, "Library");
  // Switching back shows that both texts are still held after the first retitling.
  set_ui_language("ko");
  EXPECT_EQ(windows->window("archive_window")->options.title, "보관함");
  auto titles = lv::native_titles();
  // Only the open window is left: editor_1 had no window when the language changed, so its entry
  // was dropped.
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].first, "archive_window");
  lv::forget_native_title("archive_window");
}

TEST_F(Tray, MenuActions) {
  // A null line marks an id that must start nothing, so only the empty call list is checked for
  // it.
  struct Row {
    const char* id;
    std::vector<std::string> calls;
    const char* line;
  };
  // Signs are accepted in a handle, so vidwin_+42 acts on window 42. An empty handle, one with a
  // trailing letter and one with a leading blank do nothing, and neither does win_none, though it
  // shares the win_ prefix.
  const Row rows[] = {
      // clang-format off
      {"cap_region", {"prewarm_uia_worker", "precapture_screen", "activate_region_overlay"},
       "[tray] 영역 이미지 캡처"},
      // clang-format on
      {"cap_virtual", {"run_virtual_screen_grab"}, "[tray] 전체 화면 캡처 (가상화면)"},
      {"cap_window", {"build_window_picker /?mode=window-picker 캡처할 창 선택"}, "[tray] 윈도우 picker 열기"},
      {"rec_region", {"start_video_region"}, "[tray] 화면 녹화 — 영역 지정"},
      {"rec_fullscreen", {"start_video_fullscreen 0"}, "[tray] 화면 녹화 — 전체 화면"},
      // clang-format off
      {"rec_window_picker", {"build_window_picker /?mode=window-picker&for=video 녹화할 창 선택"},
       "[tray] 화면 녹화 — 창 목록 picker"},
      {"scroll_capture", {"prewarm_uia_worker", "build_scroll_picker"},
       "[tray] 스크롤 캡처 — 호버-픽 오버레이"},
      // clang-format on
      {"archive", {"open_archive_window"}, "[tray] 보관함 열기"},
      {"vidwin_+42", {"start_video_window 42"}, "[tray] 특정 창 동영상 녹화 hwnd=42"},
      {"win_-42", {"capture_window_from_tray -42"}, "[tray] 특정 창 캡처 hwnd=-42"},
      {"vidwin_", {}, nullptr},
      {"win_none", {}, nullptr},
      {"win_42a", {}, nullptr},
      {"vidwin_ 42", {}, nullptr},
      {"something", {}, nullptr},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.id);
    flows->calls.clear();
    // The region capture holds this guard once started; without the release, a later capture row
    // would meet a session in progress and could take another path.
    capture_in_progress().release();
    handle_tray_menu_event(r.id);
    EXPECT_EQ(flows->calls, r.calls);
    if (r.line) {
      EXPECT_TRUE(logged(r.line));
    }
  }
  // The id is logged even when no action belongs to it.
  EXPECT_TRUE(logged("[tray-menu] event id=\"win_none\""));
  EXPECT_FALSE(exit_code);
}

// Both items send the same event and differ only in the tab named in the payload. The main window
// starts hidden, so the item itself must show it.
TEST_F(Tray, SettingsItemsShowMainAndEmit) {
  windows->create(test::opts("main", false));
  handle_tray_menu_event("settings");
  EXPECT_TRUE(windows->is_visible("main"));
  handle_tray_menu_event("edit_shortcuts");
  ASSERT_EQ(windows->events.size(), 2u);
  EXPECT_EQ(windows->events[0].event, "tray-settings-clicked");
  EXPECT_EQ(windows->events[0].payload, R"({"tab":"general"})");
  EXPECT_EQ(windows->events[1].payload, R"({"tab":"shortcut"})");
}

// The clipboard is handed off as part of quitting, and the exit code must be set to 0, not merely
// left unset.
TEST_F(Tray, QuitHandsOffClipboardAndExitsZero) {
  handle_tray_menu_event("quit");
  EXPECT_TRUE(logged("[tray] 종료"));
  EXPECT_EQ(flows->calls, (std::vector<std::string>{"hand_off_clipboard"}));
  EXPECT_EQ(exit_code, 0);
}

// Quotes, backslashes and line breaks are escaped, which keeps a logged id on one line and its end
// recognizable.
TEST(TrayMenuIds, QuotedLikeAStringLiteral) {
  EXPECT_EQ(quoted_id("quit"), "\"quit\"");
  EXPECT_EQ(quoted_id("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

}  // namespace
}  // namespace lv::app
