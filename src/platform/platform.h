#pragma once
// Everything the program asks of the desktop, in four parts chosen once at start: the real
// Linux platform (platform/linux/linux_platform.h), the fakes of a test
// (platform/fake/fake_platform.h) or the null platform whose every facility answers
// "unavailable" (platform/null_platform.h). Each member is a Need: a platform that leaves
// one out does not compile.
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/dialog.h"
#include "platform/display.h"
#include "platform/elements.h"
#include "platform/facilities.h"
#include "platform/hotkeys.h"
#include "platform/need.h"
#include "platform/ocr.h"
#include "platform/opener.h"
#include "platform/screen_copy.h"
#include "platform/sound.h"
#include "platform/trash.h"
#include "platform/tray.h"
#include "platform/window_grab.h"
#include "platform/window_list.h"
#include "platform/windows.h"

namespace lv::platform {

// Monitors, the window scale and copies of the screen.
struct Screen {
  Need<DisplayInfo> display;
  Need<ScreenCopier> copier;
  Need<ScaleSource> scale;
  Need<Compositing> compositing;
  Need<FrameSources> frames;
};

// The program's own windows, other programs' windows, and input.
struct WindowsAndInput {
  Need<WindowService> own;
  Need<WindowDirectory> others;
  Need<ElementFinder> elements;
  Need<WindowGrabber> grabber;
  Need<Hotkeys> hotkeys;
  Need<SyntheticInput> input;
};

// Sound out, the recording back-ends and text recognition.
struct Media {
  Need<SoundPlayer> sound;
  Need<RecordingMedia> recording;
  Need<OcrPlatform> ocr;
};

// What the desktop offers besides.
struct DesktopServices {
  Need<Clipboard> clipboard;
  Need<Opener> opener;
  Need<Trash> trash;
  Need<Dialogs> dialogs;
  Need<Messages> messages;
  Need<Tray> tray;
  Need<AutoStart> autostart;
  Need<Https> https;
  Need<Storage> storage;
};

struct Platform {
  Screen screen;
  WindowsAndInput windows;
  Media media;
  DesktopServices desktop;
};

}  // namespace lv::platform
