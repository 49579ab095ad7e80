// The crash record of an earlier run: offered once at start, sent after the user agreed.
#include "diagnostics/feedback.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/task_runtime.h"
#include "core/utf8.h"
#include "diagnostics/report.h"

namespace lv::diagnostics {

namespace fs = std::filesystem;

namespace {

auto& L() { return log::target("screen_capture_lib::commands::feedback"); }

// Looked up as plain substrings of a record's line; one hit is enough to make the record harmless.
constexpr std::string_view kHarmless[] = {"runner.rs:246", "runner.rs:371", "event handler is re-entrant",
                                          "cannot move state from Destroyed"};

bool is_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The prompt's texts in the chosen language.
struct PromptTexts {
  const char* title;
  const char* message;
  const char* send;
  const char* dont;
};
PromptTexts prompt_texts(bool english) {
  if (english)
    return {"Lumivane error report",
            "A crash record from a previous run was found.\n"
            "Send diagnostic logs to the developer to help fix the issue?\n"
            "(User folder paths are masked before sending.)",
            "Send", "Don't send"};
  return {"Lumivane 오류 보고",
          "지난 실행에서 비정상 종료 기록이 발견되었습니다.\n"
          "문제 해결을 위해 진단 로그를 개발자에게 보낼까요?\n"
          "(로그의 사용자 폴더 경로는 가린 채 전송됩니다)",
          "보내기", "보내지 않기"};
}

void write_marker(const fs::path& file, std::uint64_t length) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << length;  // a failed write only means the records are offered again
}

}  // namespace

std::uint64_t parse_marker(std::string_view t) {
  while (!t.empty() && is_space(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && is_space(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  // from_chars takes no plus sign, so one is removed here; "++5" still fails and reads as 0.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number has to fill the whole text: "12x" gives 0, as does a value that overflows. At 0 the
  // whole log counts as new.
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return v;
}

void check_crash_report(AppContext& ctx) {
  const fs::path dir = paths::logs_dir();
  const fs::path log_file = dir / "panic.log", marker_file = dir / "panic.reported";
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(log_file, ec);
  if (ec || size == 0) return;
  const std::uint64_t length = size;
  std::uint64_t marker = 0;
  {
    std::ifstream m(marker_file, std::ios::binary);
    if (m) marker = parse_marker(std::string((std::istreambuf_iterator<char>(m)), std::istreambuf_iterator<char>()));
  }
  // The marker is the log's length at the last offer, so 500 against a length of 500 means nothing
  // was added.
  if (marker >= length) return;

  std::ifstream in(log_file, std::ios::binary);
  // If the log can't be read, the harmless test is skipped and the prompt is still shown.
  bool read_ok = static_cast<bool>(in);
  std::string bytes;
  if (read_ok) {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read_ok = !in.bad();
  }
  if (read_ok) {
    // Bytes appended after the size was taken belong to the next start.
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length));
    // Marker 300, size 500 and 620 bytes read give the range 300 to 500. Clamping start to end
    // keeps substr in bounds if the file has shrunk since.
    const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(marker, end));
    const std::string text = utf8::sanitize(std::string_view(bytes).substr(start, end - start));
    std::size_t records = 0, harmless = 0;
    for (std::size_t pos = 0; pos <= text.size();) {
      std::size_t nl = text.find('\n', pos);
      // A last line without a newline is still examined; pos then passes the size and ends the
      // loop.
      if (nl == std::string::npos) nl = text.size();
      std::string_view line(text.data() + pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find("PANIC at") != std::string_view::npos) {
        ++records;
        for (auto h : kHarmless)
          if (line.find(h) != std::string_view::npos) {
            ++harmless;
            break;
          }
      }
      pos = nl + 1;
    }
    // One other record among the harmless ones is enough for the prompt, and so is new text
    // without any record.
    if (records > 0 && harmless == records) {
      write_marker(marker_file, length);
      L().info("[feedback] 종료-재진입 패닉(무해, {}→{}B) 감지 — 팝업 생략·마커만 갱신", marker, length);
      return;
    }
  }
  // Written before the question, so a refusal, a failed sending or an exit with the box open
  // doesn't bring the same records up again.
  write_marker(marker_file, length);
  const PromptTexts t = prompt_texts(ui_is_english());
  L().info("[feedback] panic.log 신규분 감지({}→{}B) — 전송 제안 표시", marker, length);
  // The answer arrives after this function has returned, so ctx, held by reference, has to outlive
  // the box.
  ctx.platform.desktop.messages->question(t.title, t.message, t.send, t.dont,
                                          [&ctx](bool send) { on_panic_report_answer(send, ctx); });
}

void on_panic_report_answer(bool send, AppContext& ctx) {
  if (!send) {
    L().info("[feedback] panic 리포트 전송 거절");
    return;
  }
  // Sending blocks, so it moves off the thread that delivered the answer; ctx has to live until
  // the job has run.
  ctx.tasks.blocking().post([&ctx] { run_guarded("panic report", [&] { send_panic_report(ctx); }); });
}

void send_panic_report(AppContext& ctx) {
  const bool english = ui_is_english();
  // With no message the logs are the whole content: if neither can be attached, this returns an
  // error before any request.
  auto r = send_report(*ctx.platform.desktop.https, "panic", "", true);
  std::string text;
  if (!r) {
    L().warn("[feedback] panic 리포트 전송 실패: {}", r.error());
    text = english ? "Failed to send the report. Please check your network."
                   : "전송에 실패했습니다. 네트워크 상태를 확인해주세요.";
  } else {
    text = english ? "Report sent. Thank you!" : "보고가 전송되었습니다. 감사합니다!";
  }
  ctx.platform.desktop.messages->info("Lumivane", text);
}

}  // namespace lv::diagnostics
