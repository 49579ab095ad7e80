#pragma once
// A non-modal information message box, queued to the main thread; its answer is ignored.
#include <functional>
#include <string>

namespace lv::platform {

// False when it could not be queued.
bool post_info_message(const std::string& title, const std::string& text);

// A non-modal information box with a confirming and a cancelling button, queued to the main
// thread; `answer` runs there once: true for the confirming button, false for the other or
// when the box is closed. False when it could not be queued (`answer` never runs).
bool post_question(const std::string& title, const std::string& text, const std::string& confirm,
                   const std::string& cancel, std::function<void(bool)> answer);

}  // namespace lv::platform
