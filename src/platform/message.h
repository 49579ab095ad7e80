#pragma once
// A non-modal information message box, queued to the main thread; its answer is ignored.
#include <string>

namespace lv::platform {

// False when it could not be queued.
bool post_info_message(const std::string& title, const std::string& text);

}  // namespace lv::platform
