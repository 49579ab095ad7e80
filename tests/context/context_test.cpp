/*
 * Checks that the application context and its platform cannot be put together with a part left
 * out, and how the faked and the null platform behave. The first half runs at compile time: static
 * assertions ask whether a group can be initialised without one of its members, so a regression
 * stops the build. The tests then cover a null pointer given to Need, a TestContext whose platform
 * leads to the fakes and whose clock moves by sleeping, and a null platform that answers with its
 * unavailability.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "platform/null_platform.h"
#include "platform/ocr.h"
#include "platform/snapshot_services.h"
#include "support/temp_home.h"
#include "support/test_context.h"

namespace lv {
namespace {

using platform::Need;

// A part of the platform can be built only with every facility given.
template <class S>
constexpr bool screen_without_scale = requires(Need<platform::DisplayInfo> d, Need<platform::ScreenCopier> c,
                                               Need<platform::Compositing> k, Need<platform::FrameSources> f) {
  // Leaves out only scale. The type has to be a template parameter: inside a template an invalid
  // initialisation makes the requires-expression false, while with a concrete type it would be a
  // compile error.
  S{.display = d, .copier = c, .compositing = k, .frames = f};
};
// The counterpart with all five members given. It must hold, or the check without scale could be
// false for some other reason, such as a renamed member or a changed order, since designated
// initialisers must follow the declaration order.
template <class S>
constexpr bool screen_complete =
    requires(Need<platform::DisplayInfo> d, Need<platform::ScreenCopier> c, Need<platform::ScaleSource> s,
             Need<platform::Compositing> k, Need<platform::FrameSources> f) {
      S{.display = d, .copier = c, .scale = s, .compositing = k, .frames = f};
    };
template <class M>
constexpr bool media_without_ocr = requires(Need<platform::SoundPlayer> s, Need<platform::RecordingMedia> r) {
  M{.sound = s, .recording = r};
};
// Here a whole group is left out instead of a single facility. Omitting it from the braces would
// value-initialise it, which has to be impossible.
template <class P>
constexpr bool platform_without_desktop = requires(platform::Screen s, platform::WindowsAndInput w, platform::Media m) {
  P{.screen = s, .windows = w, .media = m};
};

// A default constructor on one of these types would let it exist with nothing chosen for its
// facilities, and the checks on omitted members would lose their ground.
static_assert(!std::is_default_constructible_v<platform::Platform>);
static_assert(!std::is_default_constructible_v<platform::Screen>);
static_assert(!std::is_default_constructible_v<platform::WindowsAndInput>);
static_assert(!std::is_default_constructible_v<platform::Media>);
static_assert(!std::is_default_constructible_v<platform::DesktopServices>);
static_assert(!std::is_default_constructible_v<Need<platform::Clipboard>>);
static_assert(screen_complete<platform::Screen>);
static_assert(!screen_without_scale<platform::Screen>);
static_assert(!media_without_ocr<platform::Media>);
static_assert(!platform_without_desktop<platform::Platform>);
// An AppContext has no default either: it holds the platform and references.
static_assert(!std::is_default_constructible_v<AppContext>);

// A null is refused in the constructor of Need by a panic, seen here as PanicUnwind, so it
// surfaces while the platform is being assembled and not at the first use of the facility.
TEST(Need, NullFacilityStopsTheStart) {
  test::TempHome home;  // the panic's record goes to its log folder
  EXPECT_THROW(Need<platform::Clipboard>(std::shared_ptr<platform::Clipboard>()), PanicUnwind);
  auto fake = std::make_shared<platform::fake::FakeClipboard>();
  Need<platform::Clipboard> given(fake);
  // Both accessors must lead to the object that was passed in, not to a copy or a wrapper.
  EXPECT_EQ(given.get(), fake.get());
  EXPECT_EQ(given.share(), fake);
}

// Compares addresses: what a test sets on t.fakes must reach the very object that code finds
// through ctx.platform.
TEST(TestContext, PlatformHoldsTheFakes) {
  test::TestContext t;
  const platform::Platform& p = t.ctx.platform;
  EXPECT_EQ(p.screen.display.get(), t.fakes.display.get());
  EXPECT_EQ(p.screen.scale.get(), t.fakes.scale.get());
  EXPECT_EQ(p.windows.own.get(), t.fakes.windows.get());
  EXPECT_EQ(p.media.ocr.get(), t.fakes.ocr.get());
  EXPECT_EQ(p.desktop.https.get(), t.fakes.https.get());
  // The states and tasks are no fakes: the context refers to the same objects that states() and
  // tasks() return.
  EXPECT_EQ(&t.ctx.states, &states());
  EXPECT_EQ(&t.ctx.tasks, &tasks());
}

// Two readings without a sleep between them are equal, so real time does not leak in. A sleep of
// 700 ms moves the clock by exactly that and is noted in the list that t.clock keeps.
TEST(TestContext, ClockMovesOnlyWhenSleptOn) {
  test::TestContext t;
  auto start = t.ctx.clock.now();
  EXPECT_EQ(t.ctx.clock.now(), start);
  t.ctx.clock.sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(t.ctx.clock.now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(t.clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(700)});
}

// How a facility says no depends on what its call returns: an error containing kUnavailable where
// there is room for a text, otherwise nullopt, false or a null pointer.
TEST(NullPlatform, EveryFacilityAnswersUnavailable) {
  platform::Platform p = platform::null_platform();
  auto unavailable = [](const std::string& e) { return e.find(platform::kUnavailable) != std::string::npos; };
  EXPECT_TRUE(unavailable(p.screen.display->monitors().error()));
  EXPECT_TRUE(unavailable(p.screen.copier->copy(0, 0, 1, 1).error()));
  EXPECT_EQ(p.screen.compositing->composited(std::chrono::milliseconds(1)), std::nullopt);
  EXPECT_TRUE(unavailable(p.screen.frames->monitor(0, {}).error()));
  EXPECT_TRUE(unavailable(p.windows.own->create({}).error()));
  EXPECT_FALSE(p.windows.own->exists("main"));
  EXPECT_TRUE(unavailable(p.windows.others->stack().error()));
  EXPECT_FALSE(p.windows.elements->available());
  EXPECT_TRUE(unavailable(p.windows.grabber->grab(1, std::chrono::milliseconds(1)).error()));
  EXPECT_TRUE(unavailable(p.windows.hotkeys->register_shortcut({}, {}).error()));
  EXPECT_EQ(p.windows.input->open_scroll_desktop(), nullptr);
  EXPECT_TRUE(unavailable(p.media.sound->play("x.mp3", std::chrono::milliseconds(1)).error().message));
  EXPECT_TRUE(unavailable(p.media.recording->open_mp4({}).error()));
  EXPECT_FALSE(p.media.recording->hardware_video_encoder());
  EXPECT_TRUE(unavailable(p.media.ocr->profile_engine().error()));
  EXPECT_TRUE(unavailable(p.desktop.clipboard->offer_text("x").error().detail));
  EXPECT_TRUE(unavailable(p.desktop.opener->open("/tmp").error().message));
  EXPECT_TRUE(unavailable(p.desktop.trash->trash("/tmp/x").error().message));
  EXPECT_TRUE(unavailable(p.desktop.dialogs->pick_folder("/").error()));
  EXPECT_FALSE(p.desktop.messages->info("t", "x"));
  EXPECT_TRUE(unavailable(p.desktop.tray->create({}, {}).error()));
  EXPECT_TRUE(unavailable(p.desktop.autostart->is_enabled().error()));
  // The answer is a plain struct and not a result, so the outcome has to be checked beside the
  // error text.
  auto a = p.desktop.https->get({});
  EXPECT_EQ(a.outcome, platform::HttpsAnswer::Outcome::Failed);
  EXPECT_TRUE(unavailable(a.error));
  EXPECT_TRUE(unavailable(p.desktop.storage->free_space("/").error()));
}

}  // namespace
}  // namespace lv
