/*
 * Checks how shortcut texts in the settings record become registrations with the hotkey service,
 * and how a change or a reset is taken back when a step fails. The shortcut table holds what is
 * really registered, which differs from the stored texts after a refusal or when a default stands
 * in for a bad text. A change is registered and saved, and a failure of either must leave service
 * and settings as they were. The tests set the fakes to refuse or fail, then compare the service's
 * call log, the table and the record. The last two press hotkeys and read which flows start.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace lv::app {
namespace {

using test::A;
using test::C;
using test::S;
using test::sc;

class Shortcuts : public test::ShellTest {
 protected:
  // The settings must be registered first, because the shortcut registration reads its texts from
  // them.
  void start(const ShellSettings& s = default_shell_settings()) {
    register_settings(s);
    register_shortcuts_from_settings();
    // Drops the start's own registrations from the log, so that a test counts only the calls its
    // action makes.
    hotkeys->calls.clear();
  }
  // Reads the live record, not the saved copies, so a rollback in memory can be checked apart from
  // the saves.
  std::string stored(ShortcutKind k) { return settings->state->shortcuts[index_of(k)]; }
};

TEST_F(Shortcuts, StartRegistersEveryKindInOrder) {
  register_settings();
  register_shortcuts_from_settings();
  std::vector<char> keys;
  for (auto& c : hotkeys->calls) keys.push_back(c.shortcut.key);
  // A and W come twice because the video kinds use the same keys with Shift added; only the key is
  // compared here.
  EXPECT_EQ(keys, (std::vector<char>{'C', 'A', 'W', 'R', 'A', 'W', 'L'}));
  EXPECT_TRUE(logged("[info] [shortcut] 글로벌 단축키 등록 완료(충돌 없음)"));
}

// Three texts go three ways: a blank one is skipped, an unusable one falls back to its kind's
// default, and a good one may still be refused by the service.
TEST_F(Shortcuts, StartReportsRefusalsSkipsEmptyAndUsesDefaultsForBadTexts) {
  auto s = default_shell_settings();
  s.shortcuts[index_of(ShortcutKind::Window)] = "  ";
  s.shortcuts[index_of(ShortcutKind::Scroll)] = "Ctrl+F5";
  hotkeys->held_elsewhere = {sc(C | A, 'C'), sc(C | A, 'R')};
  register_settings(s);
  register_shortcuts_from_settings();
  // Only the two refused kinds are named; the blank Window text is a choice of the user and no
  // failure.
  EXPECT_TRUE(logged(
      "[warning] [shortcut] 일부 글로벌 단축키 등록 실패(다른 앱이 선점): 이미지 캡처, "
      "동영상. 앱은 정상 실행되며 설정에서 변경 가능."));
  EXPECT_FALSE(hotkeys->is_registered(sc(C | A, 'W')));
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'L')));  // the default in place of Ctrl+F5
  EXPECT_EQ(shortcut_table().registered(ShortcutKind::Scroll), sc(C | A, 'L'));
  // A refused kind has no entry in the table, although its text is still in the settings.
  EXPECT_FALSE(shortcut_table().registered(ShortcutKind::Image));
  EXPECT_EQ(stored(ShortcutKind::Scroll), "Ctrl+F5");  // the text stays
}

// With ok false, answer is the error text; with ok true it would be the shortcut as stored. The
// rows here are all refusals.
struct SetRow {
  const char* which;
  const char* combo;
  bool ok;
  const char* answer;
};

TEST_F(Shortcuts, SetAnswersTable) {
  // The first row has an empty combo, which would switch a known kind off, so the target is
  // checked before the combo. Targets are case-sensitive, while combos are compared by meaning:
  // three spellings of Ctrl+Alt+C meet the image shortcut, and Ctrl+Alt+Shift+W meets the default
  // Ctrl+Shift+Alt+W.
  const SetRow rows[] = {
      {"foo", "", false, "unknown shortcut target: foo"},
      {"Image", "Ctrl+Alt+X", false, "unknown shortcut target: Image"},
      {"image", "R", false, "E_SHORTCUT_UNRECOGNIZED"},
      {"image", "Ctrl+F1", false, "E_SHORTCUT_UNRECOGNIZED"},
      {"window", "Ctrl+Alt+C", false, "E_SHORTCUT_CONFLICT_CAPTURE"},
      {"window", "ctrl+alt+c", false, "E_SHORTCUT_CONFLICT_CAPTURE"},
      {"window", "Alt+Ctrl+C", false, "E_SHORTCUT_CONFLICT_CAPTURE"},
      {"scroll", "Ctrl+Alt+Shift+W", false, "E_SHORTCUT_CONFLICT_CAPTURE"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(std::string(r.which) + " / " + r.combo);
    lv::states().clear();
    shortcut_table().clear_for_test();
    settings->state.reset();
    // The new fake goes into both the fixture and the services; otherwise the code would call one
    // fake and the test would read another.
    hotkeys = std::make_shared<platform::fake::FakeHotkeys>();
    services().hotkeys = hotkeys;
    start();
    auto before = *settings->state;
    auto a = set_global_shortcut(r.which, r.combo);
    EXPECT_EQ(a.ok(), r.ok);
    EXPECT_EQ(a.ok() ? *a : a.error(), r.answer);
    EXPECT_TRUE(hotkeys->calls.empty());  // refused before the service is asked
    EXPECT_EQ(settings->state->shortcuts, before.shortcuts);
  }
}

// The new shortcut is taken before the old one is given up, so a refusal cannot leave the kind
// with none.
TEST_F(Shortcuts, SetRegistersNewBeforeRemovingOld) {
  start();
  auto a = set_global_shortcut("image", "alt+ctrl+x");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "Ctrl+Alt+X");
  ASSERT_EQ(hotkeys->calls.size(), 2u);
  EXPECT_TRUE(hotkeys->calls[0].reg);
  EXPECT_EQ(hotkeys->calls[0].shortcut, sc(C | A, 'X'));
  EXPECT_FALSE(hotkeys->calls[1].reg);
  EXPECT_EQ(hotkeys->calls[1].shortcut, sc(C | A, 'C'));
  EXPECT_EQ(stored(ShortcutKind::Image), "Ctrl+Alt+X");
  EXPECT_EQ(settings->saved.back().shortcuts[index_of(ShortcutKind::Image)], "Ctrl+Alt+X");
  EXPECT_TRUE(logged("[shortcut] image → Ctrl+Alt+X 재등록 완료"));
}

// The combo means what is already registered, so the service is left alone, but the text changes
// from Ctrl+Shift+Alt+A to the canonical order and has to be saved.
TEST_F(Shortcuts, SameShortcutMakesNoCallButStoresCanonical) {
  start();
  auto a = set_global_shortcut("video_fullscreen", "Ctrl+Shift+Alt+A");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, "Ctrl+Alt+Shift+A");
  EXPECT_TRUE(hotkeys->calls.empty());
  EXPECT_EQ(settings->saves, 1);
  EXPECT_EQ(stored(ShortcutKind::VideoFullscreen), "Ctrl+Alt+Shift+A");
}

TEST_F(Shortcuts, SameTextButNotRegisteredRegistersIt) {
  // The start-up registration was refused; setting the same text tries again.
  hotkeys->held_elsewhere = {sc(C | A, 'C')};
  start();
  hotkeys->held_elsewhere.clear();
  auto a = set_global_shortcut("image", "Ctrl+Alt+C");
  EXPECT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_EQ(shortcut_table().registered(ShortcutKind::Image), sc(C | A, 'C'));
}

TEST_F(Shortcuts, RefusedByServiceChangesNothing) {
  start();
  // Set after the start, so that only the new shortcut is refused and the old one is there to
  // keep.
  hotkeys->held_elsewhere = {sc(C | A, 'X')};
  auto a = set_global_shortcut("image", "Ctrl+Alt+X");
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "E_SHORTCUT_REGISTER_FAIL");
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_EQ(stored(ShortcutKind::Image), "Ctrl+Alt+C");
  EXPECT_EQ(settings->saves, 0);
}

// The stored texts alone would show no clash, since Scroll still reads Ctrl+F5; what is registered
// in its place has to count.
TEST_F(Shortcuts, DefaultUsedForBadTextCountsAsTaken) {
  auto s = default_shell_settings();
  s.shortcuts[index_of(ShortcutKind::Scroll)] = "Ctrl+F5";  // Ctrl+Alt+L registered instead
  start(s);
  auto a = set_global_shortcut("image", "Ctrl+Alt+L");
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "E_SHORTCUT_CONFLICT_CAPTURE");
}

TEST_F(Shortcuts, EditorKeyWithModifierConflicts) {
  auto s = default_shell_settings();
  s.editor_keys = {"r", "e", "x", "Ctrl+Q"};
  start(s);
  // Order and case do not matter: q+ctrl meets the editor's Ctrl+Q. A bare R is turned down as
  // unrecognized although r is an editor key, so that check comes before the conflict check.
  EXPECT_EQ(set_global_shortcut("image", "q+ctrl").error(), "E_SHORTCUT_CONFLICT_EDITOR");
  EXPECT_EQ(set_global_shortcut("image", "R").error(), "E_SHORTCUT_UNRECOGNIZED");
}

// A blank combo counts as empty and is answered with an empty text, not an error.
TEST_F(Shortcuts, EmptyComboSwitchesOffAndRepeats) {
  start();
  for (const char* combo : {"", "   "}) {
    auto a = set_global_shortcut("image", combo);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(*a, "");
  }
  EXPECT_FALSE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_EQ(stored(ShortcutKind::Image), "");
  EXPECT_EQ(settings->saves, 2);  // the second switch-off writes again
  // The second time the table holds nothing, so the service is not asked.
  ASSERT_EQ(hotkeys->calls.size(), 1u);
  EXPECT_FALSE(hotkeys->calls[0].reg);
}

// A failed save must undo the registration too, or the keys in effect would differ from the
// record. Both directions are tried: a change to X, then a switch-off, after which C must be
// registered.
TEST_F(Shortcuts, SaveFailureRollsBackRegistrationAndSettings) {
  start();
  settings->fail_save = "write: disk full";
  auto a = set_global_shortcut("image", "Ctrl+Alt+X");
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "write: disk full");
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_FALSE(hotkeys->is_registered(sc(C | A, 'X')));
  EXPECT_EQ(stored(ShortcutKind::Image), "Ctrl+Alt+C");

  auto off = set_global_shortcut("image", "");
  EXPECT_FALSE(off.ok());
  EXPECT_EQ(off.error(), "write: disk full");
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_EQ(stored(ShortcutKind::Image), "Ctrl+Alt+C");
}

TEST_F(Shortcuts, ResetRestoresDefaultsSpeltAsDefaults) {
  auto s = default_shell_settings();
  s.shortcuts[index_of(ShortcutKind::Image)] = "Ctrl+Alt+X";
  start(s);
  auto r = reset_global_shortcuts();
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer is JSON with the defaults in their own spelling, Ctrl+Shift+Alt+A, not the
  // canonical Ctrl+Alt+Shift+A that a set would store.
  EXPECT_EQ(*r,
            R"({"image":"Ctrl+Alt+C","video":"Ctrl+Alt+R","fullscreen":"Ctrl+Alt+A","window":"Ctrl+Alt+W","video_fullscreen":"Ctrl+Shift+Alt+A","video_window":"Ctrl+Shift+Alt+W","scroll":"Ctrl+Alt+L"})");
  EXPECT_EQ(settings->state->shortcuts, default_shell_settings().shortcuts);
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_FALSE(hotkeys->is_registered(sc(C | A, 'X')));
  EXPECT_TRUE(logged("[shortcut] 글로벌 단축키 기본값 복원"));
}

TEST_F(Shortcuts, ResetRefusedPartWayRollsBack) {
  auto s = default_shell_settings();
  s.shortcuts[index_of(ShortcutKind::Image)] = "Ctrl+Alt+X";
  s.shortcuts[index_of(ShortcutKind::Fullscreen)] = "Ctrl+Alt+F";
  start(s);
  // Nobody holds Ctrl+Alt+A after this start, since Fullscreen uses F. The reset is thus refused
  // at the fullscreen default, and the image default must not stay registered either.
  hotkeys->held_elsewhere = {sc(C | A, 'A')};
  auto r = reset_global_shortcuts();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "기본 전체화면 단축키 등록 실패 (다른 앱 점유?).");
  // The registrations from before the reset are back; the settings never changed.
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'X')));
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'F')));
  EXPECT_FALSE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'L')));
  EXPECT_EQ(stored(ShortcutKind::Image), "Ctrl+Alt+X");
  EXPECT_EQ(settings->saves, 0);
}

// Here the service accepts the defaults and only the save fails, so the registrations have to be
// put back.
TEST_F(Shortcuts, ResetSaveFailureRollsBack) {
  auto s = default_shell_settings();
  s.shortcuts[index_of(ShortcutKind::Image)] = "Ctrl+Alt+X";
  start(s);
  settings->fail_save = "write: read-only";
  auto r = reset_global_shortcuts();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "write: read-only");
  EXPECT_TRUE(hotkeys->is_registered(sc(C | A, 'X')));
  EXPECT_FALSE(hotkeys->is_registered(sc(C | A, 'C')));
  EXPECT_EQ(stored(ShortcutKind::Image), "Ctrl+Alt+X");
}

TEST_F(Shortcuts, PressStartsFlowReleaseNothing) {
  start();
  // The release is sent first, while the call list is still empty, so a flow it started could not
  // hide behind the press.
  hotkeys->press(sc(C | A, 'C'), platform::HotkeyState::Released);
  EXPECT_TRUE(flows->calls.empty());
  hotkeys->press(sc(C | A, 'C'));
  EXPECT_TRUE(logged("[shortcut] 이미지 영역 캡처"));
  EXPECT_EQ(flows->calls, (std::vector<std::string>{"prewarm_uia_worker", "precapture_screen",
                                                    "activate_region_overlay"}));
  flows->calls.clear();
  hotkeys->press(sc(C | A, 'A'));  // the region flow holds the guard: replaces the session
  EXPECT_EQ(flows->calls, (std::vector<std::string>{"capture_all_monitors_during_selection"}));
  flows->calls.clear();
  hotkeys->press(sc(C | A | S, 'A'));
  EXPECT_EQ(flows->calls, (std::vector<std::string>{"start_video_fullscreen 0"}));
}

// The answer depends on what is on the screen: a recording with its panel, one without it, a
// selection under way, or a frame that is not recording.
TEST_F(Shortcuts, VideoShortcutRules) {
  start();
  flows->rec = true;
  flows->frame = true;
  // The panel's Stop is on the screen: the shortcut is ignored.
  hotkeys->press(sc(C | A, 'R'));
  EXPECT_TRUE(logged("[shortcut] 동영상 단축키 무시 (녹화 진행 중 — panel [중지] 사용)"));
  EXPECT_TRUE(flows->calls.empty());
  // A frame that fills its monitor records without its panel: the shortcut stops it, and
  // nothing else starts.
  flows->panel_hidden = true;
  hotkeys->press(sc(C | A, 'R'));
  EXPECT_TRUE(logged("[shortcut] 동영상 단축키 — 녹화 중지 (패널이 화면에 없음)"));
  EXPECT_EQ(flows->calls, (std::vector<std::string>{"stop_recording"}));
  flows->calls.clear();
  flows->panel_hidden = false;
  flows->frame = false;
  flows->rec = false;
  // With recording and frame both cleared above, the selection alone decides this press.
  flows->selecting = true;
  hotkeys->press(sc(C | A, 'R'));
  EXPECT_TRUE(logged("[shortcut] 동영상 단축키 무시 (이미 영역 선택 중)"));
  EXPECT_TRUE(flows->calls.empty());
  flows->selecting = false;
  flows->frame = true;
  hotkeys->press(sc(C | A, 'R'));
  // An idle frame is taken down before a new selection starts; the order of the two calls is part
  // of the check.
  EXPECT_EQ(flows->calls, (std::vector<std::string>{"stop_video_overlay", "start_video_region"}));
}

}  // namespace
}  // namespace lv::app
