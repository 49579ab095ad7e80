/*
 * Builds a full set of fakes with one shared object for each facility and hands the same objects
 * out again as a Platform. A test holds the concrete types, through which it scripts answers and
 * reads records, while the code under test reaches those objects through the Platform's fields. A
 * replacement for a fake has to be assigned before `platform()` is called.
 */
#pragma once
// One fake of every platform facility, and the platform made of them: a test keeps the
// fakes to set and read them, and hands `platform()` to the code under test.
#include <memory>

#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_facilities.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_ocr.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_snapshot.h"
#include "platform/fake/fake_sound.h"
#include "platform/fake/fake_trash.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_windows.h"
#include "platform/platform.h"

namespace lv::platform::fake {

// The member initializers give each default-constructed set fresh fakes, so tests don't see each
// other's records. Copying a set copies the pointers, and both copies then share their fakes.
struct FakePlatform {
  // Starts with an empty monitor list, which `monitors()` reports as a success until the test
  // calls `set`.
  std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeScale> scale = std::make_shared<FakeScale>();
  std::shared_ptr<FakeCompositing> compositing = std::make_shared<FakeCompositing>();
  std::shared_ptr<FakeFrameSources> frames = std::make_shared<FakeFrameSources>();
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  std::shared_ptr<FakeWindowDirectory> directory = std::make_shared<FakeWindowDirectory>();
  std::shared_ptr<FakeElementFinder> elements = std::make_shared<FakeElementFinder>();
  std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
  std::shared_ptr<FakeHotkeys> hotkeys = std::make_shared<FakeHotkeys>();
  std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
  std::shared_ptr<FakeSound> sound = std::make_shared<FakeSound>();
  std::shared_ptr<FakeRecordingMedia> recording = std::make_shared<FakeRecordingMedia>();
  std::shared_ptr<FakeOcr> ocr = std::make_shared<FakeOcr>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  // Made without a bin folder, so trashing an existing file succeeds but leaves the file where it
  // is.
  std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeMessages> messages = std::make_shared<FakeMessages>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeAutoStart> autostart = std::make_shared<FakeAutoStart>();
  std::shared_ptr<FakeHttps> https = std::make_shared<FakeHttps>();
  std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>();

  Platform platform() const {
    // Designated initializers must follow the order in which the fields are declared. A field left
    // out here would still compile and take its default, so a new facility needs both a member
    // above and an entry here.
    return Platform{
        .screen = {.display = display, .copier = screen, .scale = scale, .compositing = compositing, .frames = frames},
        .windows = {.own = windows,
                    .others = directory,
                    .elements = elements,
                    .grabber = grabber,
                    .hotkeys = hotkeys,
                    .input = input},
        .media = {.sound = sound, .recording = recording, .ocr = ocr},
        .desktop = {.clipboard = clipboard,
                    .opener = opener,
                    .trash = trash,
                    .dialogs = dialogs,
                    .messages = messages,
                    .tray = tray,
                    .autostart = autostart,
                    .https = https,
                    .storage = storage},
    };
  }
};

}  // namespace lv::platform::fake
