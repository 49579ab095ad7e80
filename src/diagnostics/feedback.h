#pragma once
// The two roads to the report endpoint: the page's `send_feedback` command, and the crash
// record of an earlier run, offered once at start and sent after the user agreed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lv::diagnostics {

// The native message boxes of this area; both return at once and never block on the user.
struct FeedbackDialogs {
  // A question with a confirming and a cancelling button; `answer(true)` for the first,
  // false for the other or when the box is closed.
  std::function<void(const std::string& title, const std::string& text, const std::string& confirm,
                     const std::string& cancel, std::function<void(bool)> answer)>
      ask;
  // An information box titled `title` with one button; its answer is ignored.
  std::function<void(const std::string& title, const std::string& text)> info;
};

// Binds `send_feedback` (message: optional text, includeLogs: bool → the report id).
void bind_feedback_commands();

// The "panic.reported" marker's text as a number: blanks around it and one leading "+"
// accepted; anything else, or a value beyond 64 bits, reads as 0.
std::uint64_t parse_marker(std::string_view text);

// At the end of set-up: offers the records added to "panic.log" since the last offer,
// unless all of them are known harmless exit panics. Returns before the user answers.
void check_crash_report(const FeedbackDialogs& dialogs);
// The prompt's answer: sends one "panic" report on the pool for blocking work when `send`.
void on_panic_report_answer(bool send, const FeedbackDialogs& dialogs);
// Sends the crash report and tells the outcome in an information box (blocking).
void send_panic_report(const FeedbackDialogs& dialogs);

}  // namespace lv::diagnostics
