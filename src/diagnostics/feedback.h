#pragma once
// The crash record of an earlier run, offered once at start and sent after the user agreed
// (the other road to the report endpoint, the page's `send_feedback` command, is in
// diagnostics/commands.h). Both reach the endpoint through the context's HTTPS client; the
// prompt and the outcome are the context's non-modal message boxes, which never block on the
// user.
#include <cstdint>
#include <string_view>

#include "context/app_context.h"

namespace lv::diagnostics {

// The "panic.reported" marker's text as a number: blanks around it and one leading "+"
// accepted; anything else, or a value beyond 64 bits, reads as 0.
std::uint64_t parse_marker(std::string_view text);

// At the end of set-up: offers the records added to "panic.log" since the last offer,
// unless all of them are known harmless exit panics. Returns before the user answers.
void check_crash_report(AppContext& ctx);
// The prompt's answer: sends one "panic" report on the pool for blocking work when `send`.
void on_panic_report_answer(bool send, AppContext& ctx);
// Sends the crash report and tells the outcome in an information box (blocking).
void send_panic_report(AppContext& ctx);

}  // namespace lv::diagnostics
