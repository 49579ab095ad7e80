// The library's commands bound in the command layer's table.
#include "archive/commands.h"

#include "archive/cleanup.h"
#include "archive/desktop.h"
#include "archive/library_ops.h"
#include "archive/library_view.h"
#include "archive/rows.h"
#include "archive/setup.h"
#include "commands/dispatch.h"
#include "core/task_runtime.h"
#include "core/ui_lang.h"

namespace lv::archive {

namespace {

using lv::commands::Answer;
using lv::commands::Call;

// What the page is told when the library cannot answer: in the interface's language, not
// the library's own log text.
std::string page_error(const std::string& e) {
  // Compared as whole text, so the exact constant must arrive here; with_db and with_reader return
  // it when no ArchiveDb is registered.
  if (e == kNotInitialized)
    return lv::ui_text(
        "The library is not available: its database could not be opened. Captures are still saved, and are "
        "filed in the library once it can be opened.",
        "보관함을 사용할 수 없습니다: 데이터베이스를 열지 못했습니다. 캡처는 그대로 저장되며, 보관함을 열 수 "
        "있게 되면 보관함에 들어갑니다.");
  // kLockBusy is this library's own timeout on its lock, while SQLite's text can come behind a
  // prefix, hence the search inside the string: "schema v3 fts: database is locked" matches too.
  if (e == kLockBusy || e.find("database is locked") != std::string::npos)
    return lv::ui_text("The library is busy: another program holds its database. Try again in a moment.",
                       "보관함이 사용 중입니다: 다른 프로그램이 데이터베이스를 잡고 있습니다. 잠시 후 다시 시도하세요.");
  // Everything else, the poisoned-lock text included, reaches the page unchanged.
  return e;
}

Answer from(const Status& s) { return s ? Answer::null() : Answer::error(page_error(s.error())); }
Answer from_json(const Result<std::string>& r) { return r ? Answer::json(*r) : Answer::error(page_error(r.error())); }

// The filters of a listing or its summary.
ListQuery list_query(Call& call) {
  // Paging and order keep their defaults here: list_captures sets them afterwards, and
  // library_summary uses the filters alone.
  ListQuery q;
  q.media_type = call.opt_text("mediaType");
  q.pinned_only = call.flag("pinnedOnly");
  q.search = call.opt_text("search");
  q.source_app = call.opt_text("sourceApp");
  q.since = call.opt_i64("since");
  return q;
}

}  // namespace

void bind_archive_commands(AppContext& ctx, Hooks hooks) {
  // Comes before the binds so that a command finds the library's context from its first call;
  // `hooks` is moved from after this.
  give_library_context(ctx, std::move(hooks));
  namespace c = lv::commands;
  c::bind("recent_captures", [](Call& call) { return from_json(recent_captures(call.u32("limit"))); });
  c::bind("delete_capture", [](Call& call) {
    const std::string& uuid = call.text("uuid");
    Status st = delete_capture(uuid);
    // Noted only once the deletion has succeeded, so a failed one leaves nothing pending for this
    // window.
    if (st) note_pending_deletion(call.window_label(), uuid);
    return from(st);
  });
  c::bind("finalize_delete", [](Call& call) {
    const std::string& uuid = call.text("uuid");
    // Settles the pending note first, so that happens even when finalize_delete then fails.
    settle_pending_deletion(uuid);
    return from(finalize_delete(uuid));
  });
  c::bind("toggle_pin", [](Call& call) {
    auto r = toggle_pin(call.text("uuid"));
    // The page gets the value toggle_pin returned, where most commands here answer null or
    // ready-made JSON.
    return r ? Answer::of(*r) : Answer::error(page_error(r.error()));
  });
  c::bind("set_capture_memo", [](Call& call) {
    return from(set_capture_memo(call.text("uuid"), call.opt_text("memo")));
  });
  c::bind("export_capture_as", [](Call& call) {
    return from(export_capture_as(call.text("src"), call.text("dest")));
  });
  c::bind("copy_capture_path", [](Call& call) { return from(copy_capture_path(call.text("path"))); });
  c::bind("archive_usage", [](Call&) { return from_json(archive_usage()); });
  c::bind("list_captures", [](Call& call) {
    ListQuery q = list_query(call);
    q.offset = call.u32("offset");
    q.limit = call.u32("limit");
    // A missing order keeps the query's default, but an unknown name is refused rather than
    // quietly replaced by it.
    if (auto name = call.opt_text("order")) {
      auto order = list_order_named(*name);
      if (!order) return Answer::error("invalid args `order`: \"" + *name + "\" is not newest, largest or oldest");
      q.order = *order;
    }
    return from_json(list_captures(q));
  });
  c::bind("library_summary", [](Call& call) { return from_json(library_summary(list_query(call))); });
  c::bind("restore_capture", [](Call& call) {
    const std::string& uuid = call.text("uuid");
    // Same order as in finalize_delete: the pending note is settled whether or not the restore
    // succeeds.
    settle_pending_deletion(uuid);
    return from(restore_capture(uuid));
  });
  c::bind("copy_capture", [](Call& call) { return from(copy_capture(call.text("uuid"))); });
  c::bind("open_capture_in_preview", [](Call& call) { return from(open_capture_in_preview(call.text("uuid"))); });
  c::bind("archive_auto_delete_status", [](Call& call) {
    std::uint32_t gb = call.u32("thresholdGb");
    // Only a starting value to assign over: the job's result replaces it, or one of the catches
    // returns first.
    Result<AutoDeleteStatus> r = err("");
    try {
      // Waits for the job to end. What it throws becomes an error answer below, apart from the
      // failures it reports through its Result, which go through page_error.
      r = lv::tasks().block_on([gb] { return auto_delete_status_job(gb); });
    } catch (const std::exception& e) {
      return Answer::error(std::string("auto-delete status task join: ") + e.what());
    } catch (...) {
      return Answer::error("auto-delete status task join: task failed");
    }
    return r ? Answer::json(encode_auto_delete_status(*r)) : Answer::error(page_error(r.error()));
  });
  // Answers null as soon as the call returns; no outcome of opening the window is reported.
  c::bind("open_archive", [](Call&) {
    open_archive_window();
    return Answer::null();
  });
}

}  // namespace lv::archive
