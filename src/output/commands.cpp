#include "output/commands.h"

#include "commands/app_config.h"
#include "commands/dispatch.h"
#include "core/task_runtime.h"
#include "output/clipboard.h"
#include "output/desktop.h"
#include "output/open_reveal.h"
#include "output/toast.h"
#include "output/trash.h"
#include "platform/fonts.h"

namespace lv::output {

namespace {

commands::Answer answer(const Status& done) {
  return done ? commands::Answer::null() : commands::Answer::error(done.error());
}

std::string join_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const PanicUnwind& p) {
    return p.message;
  } catch (...) {
    return "task failed";
  }
}

}  // namespace

void register_output_states() { toast_state(); }

void bind_output_commands(AppContext& ctx) {
  using commands::Answer;
  using commands::Call;
  register_output_states();
  give_output_context(ctx);
  commands::declare_state<ToastState>("ToastState");

  commands::bind("copy_text_to_clipboard", [&ctx](Call& c) {
    std::string text = c.text("text");
    Status copied;
    try {
      copied = ctx.tasks.block_on([clip = ctx.platform.desktop.clipboard, t = std::move(text)] {
        return set_clipboard_text(*clip, t);
      });
    } catch (...) {
      return Answer::error("clipboard task join: " + join_text(std::current_exception()));
    }
    if (!copied) return Answer::error(copied.error());
    show_toast("copy", "");  // its outcome does not change the answer
    return Answer::null();
  });

  // Whether the desktop can open this address for the page: within the pages' URL scope and
  // with something that opens its scheme (a page shows no link that would do nothing).
  commands::bind("can_open_url", [&ctx](Call& c) {
    const std::string url = c.text("url");
    return Answer::of(commands::app_config().url_in_opener_scope(url) && url.rfind("ms-windows-store:", 0) != 0 &&
                      ctx.platform.desktop.opener->can_open_url(url));
  });

  // The installed font that draws text asked for in a family: the annotation tools offer
  // these, so that a text is drawn in the font its list names.
  commands::bind("installed_font_family", [](Call& c) {
    return Answer::text(platform::installed_family_for(c.text("family"), c.opt_text("lang").value_or("")));
  });

  commands::bind("get_toast_data", [](Call& c) {
    ToastInfo t = c.state<ToastState>("state").data.get();
    return Answer::record(commands::ToastData{t.kind, t.path});
  });

  commands::bind("close_toast", [](Call& c) { return answer(close_toast(c.window_label())); });
  commands::bind("open_file", [&ctx](Call& c) { return answer(open_file(*ctx.platform.desktop.opener, c.text("path"))); });
  commands::bind("open_folder",
                 [&ctx](Call& c) { return answer(open_folder(*ctx.platform.desktop.opener, c.text("path"))); });
  commands::bind("move_to_trash",
                 [&ctx](Call& c) { return answer(move_to_trash(*ctx.platform.desktop.trash, c.text("path"))); });
}

}  // namespace lv::output
