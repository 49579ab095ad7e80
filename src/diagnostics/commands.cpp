// The diagnostics commands bound in the command layer's table: the page's feedback report.
#include "diagnostics/commands.h"

#include <exception>
#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "core/log.h"
#include "core/task_runtime.h"
#include "diagnostics/report.h"

namespace lv::diagnostics {

void bind_feedback_commands(AppContext& ctx) {
  using commands::Answer;
  commands::bind("send_feedback", [&ctx](commands::Call& c) {
    std::string message = c.opt_text("message").value_or("");
    const bool include_logs = c.flag("includeLogs");
    // Filled inside the try and read after it, so an exception from the job becomes a "join:"
    // answer while an ordinary failure of the report arrives through r.
    std::optional<Result<std::string>> r;
    try {
      // The handler waits here until the report is sent or has failed. mutable lets the closure
      // move its message on without a copy.
      r.emplace(ctx.tasks.block_on([https = ctx.platform.desktop.https, m = std::move(message), include_logs]() mutable {
        return send_report(*https, "feedback", std::move(m), include_logs);
      }));
    } catch (const std::exception& e) {
      return Answer::error(std::string("join: ") + e.what());
    } catch (...) {
      return Answer::error("join: the report job ended abnormally");
    }
    if (!*r) {
      log::target("screen_capture_lib::commands::feedback").warn("[feedback] 전송 실패: {}", r->error());
      return Answer::error(r->error());
    }
    // The id may be the "(no id)" placeholder when the endpoint's reply names none.
    return Answer::text(r->value());
  });
}

}  // namespace lv::diagnostics
