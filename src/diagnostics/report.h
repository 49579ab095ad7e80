#pragma once
// The feedback report: the user's message or a crash record, with the masked tails of the
// two logs, posted as JSON to the report endpoint. Blocks for up to 20 s: run it on the
// pool for blocking work.
#include <string>

#include "core/result.h"
#include "platform/https.h"

namespace lv::diagnostics {

inline constexpr const char* kAppVersion = "1.9.0";
inline constexpr const char* kFeedbackUrlVariable = "LUMIVANE_FEEDBACK_URL";

// The built-in report endpoint: the build's LV_FEEDBACK_URL, empty when the build has none.
std::string builtin_feedback_url();

// True exactly when the UI language is "en" (false without one, or when its lock is broken).
bool ui_is_english();

// Sends one report of `kind` ("feedback", "panic") through `https`; the endpoint's "id",
// "(no id)", or the error text ("nothing to send", "post: …", "response: …", "serialize: …").
Result<std::string> send_report(platform::Https& https, const std::string& kind, std::string message,
                                bool include_logs);

}  // namespace lv::diagnostics
