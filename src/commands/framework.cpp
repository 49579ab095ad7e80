/*
 * Serves the `plugin|operation` calls of a page for windows, app details, opening links, dialogs,
 * events, updates and restart, and hands other commands to the handler it was given.
 * dispatch_with() splits the name, checks the calling window's grant, parses the arguments into an
 * Op and queues it for the main thread, where run() picks the function for the plugin. Window,
 * app, opener, event and process functions return their answer; dialogs and the update check keep
 * the responder and answer from the pool for blocking work. A shared flag around the responder
 * lets the first answer through and drops later ones.
 */
#include "commands/framework.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "commands/app_config.h"
#include "commands/dispatch.h"
#include "commands/json_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/task_runtime.h"
#include "core/ui_lang.h"
#include "core/utf8.h"
#include "platform/windows.h"
#include "runtime/main_loop.h"

namespace lv::framework {

namespace {

using nlohmann::json;

auto& L() { return log::target("screen_capture_lib::framework"); }


// An operation's answer, or the text of the page's rejection.
using Answer = Result<ipc::Response>;

// Answers are written by the program's one JSON writer; objects list their members in the
// order of their names, as the pages have always received them.
template <class T>
ipc::Response value(const T& v) {
  std::string out;
  lv::json::Object::put(out, v);
  return ipc::Response::json(std::move(out));
}
ipc::Response null_value() { return ipc::Response::json("null"); }

// One call: who asks, what, and the arguments.
struct Op {
  // `label` is the calling window; `plugin` and `name` are the two sides of the bar in the
  // command. `args` stays null when the request had no body.
  std::string label, plugin, name;
  json args;
  // Not owned: the platform must outlive jobs that are still queued.
  const platform::Platform* platform = nullptr;  // the context's, for the call's desktop work
  std::shared_ptr<const Hooks> hooks;            // the shell's, given with the handler

  // An absent key, an explicit null and arguments that are no object all give nullptr, so callers
  // test "not given" once. The pointer leads into `args` and is good for as long as the Op.
  const json* get(const char* key) const {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  }
  Result<std::string> text(const char* key) const {
    const json* v = get(key);
    if (!v || !v->is_string())
      return err("invalid args `" + std::string(key) + "` for command `" + plugin + "|" + name +
                 "`: expected a string");
    return v->get<std::string>();
  }
  // Forgiving where text() is strict: a value of another type counts as not given and yields the
  // fallback.
  std::string text_or(const char* key, std::string fallback) const {
    const json* v = get(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
  }
};

platform::WindowService& windows(const Op& op) { return *op.platform->windows.own; }

// The calling window's own state; a call for another window is not served.
Status check_target(const Op& op) {
  // No label means the calling window itself. A label that is not a string is refused just like
  // another window's.
  const json* target = op.get("label");
  if (target && (!target->is_string() || target->get<std::string>() != op.label))
    return err("window operations act on the calling window only");
  return Status::success();
}

Result<platform::Rect> caller_bounds(const Op& op) {
  auto b = windows(op).bounds(op.label);
  if (!b) return err("window not found");
  return *b;
}

// Members come out in the order they are written, so these calls must stay sorted by name: name,
// position, scaleFactor, size, workArea. key() hands back the output buffer, and a nested object
// must be ended before the outer one goes on.
void write_monitor(std::string& out, const platform::Monitor& m) {
  auto position = [&](std::string& o) { lv::json::Object(o).field("x", m.x).field("y", m.y).end(); };
  auto size = [&](std::string& o) { lv::json::Object(o).field("height", m.height).field("width", m.width).end(); };
  lv::json::Object o(out);
  // An empty name is passed as an absent value, so the page can tell an unnamed monitor from a
  // name.
  o.field("name", m.name.empty() ? std::nullopt : std::optional<std::string>(m.name));
  position(o.key("position"));
  o.field("scaleFactor", m.scale);
  size(o.key("size"));
  lv::json::Object work(o.key("workArea"));
  position(work.key("position"));
  size(work.key("size"));
  work.end();
  o.end();
}

ipc::Response monitor_value(const platform::Monitor* m) {
  std::string out;
  if (m)
    write_monitor(out, *m);
  else
    lv::json::write_null(out);
  return ipc::Response::json(std::move(out));
}

Result<std::vector<platform::Monitor>> monitors(const Op& op) {
  return op.platform->screen.display->monitors();
}

// Takes the whole Result so that callers can pass monitors(op) directly; a failed listing becomes
// the answer. Where monitors overlap, the first in the list wins, and a point on none of them
// gives null, not an error.
Answer monitor_at(const Result<std::vector<platform::Monitor>>& list, std::int64_t x, std::int64_t y) {
  if (!list) return err(list.error());
  for (const auto& m : *list)
    if (m.contains(x, y)) return monitor_value(&m);
  return monitor_value(nullptr);
}

Answer window_op(const Op& op) {
  // Comes before the name is looked at, so no branch below can act on a window other than the
  // caller's.
  if (Status mine = check_target(op); !mine) return err(mine.error());
  platform::WindowService& ws = windows(op);
  const std::string& n = op.name;
  // Replaces whatever error the window service gave with one text, so pages see the same rejection
  // for every operation that uses it.
  auto done = [](const Status& st) -> Answer {
    if (!st) return err("window not found");
    return null_value();
  };
  if (n == "close") return done(ws.request_close(op.label));
  if (n == "hide") return done(ws.hide(op.label));
  if (n == "show") return done(ws.show(op.label));
  if (n == "set_focus") return done(ws.focus(op.label));
  if (n == "set_title") {
    auto title = op.text("value");
    if (!title) return err(title.error());
    return done(ws.set_title(op.label, *title));
  }
  if (n == "start_dragging") {
    if (!ws.start_dragging(op.label)) return err("start_dragging: no pointer button held");
    return null_value();
  }
  if (n == "is_visible") return value(ws.is_visible(op.label));
  if (n == "scale_factor") return value(double(op.platform->screen.scale->window_scale()));
  if (n == "theme") return value(ws.theme(op.label).value_or("light"));
  // Both names read the same bounds, so a page gets equal inner and outer sizes; the positions
  // below work the same way.
  if (n == "inner_size" || n == "outer_size") {
    auto b = caller_bounds(op);
    if (!b) return err(b.error());
    std::string out;
    lv::json::Object(out).field("height", b->h).field("width", b->w).end();
    return ipc::Response::json(std::move(out));
  }
  if (n == "inner_position" || n == "outer_position") {
    auto b = caller_bounds(op);
    if (!b) return err(b.error());
    std::string out;
    lv::json::Object(out).field("x", b->x).field("y", b->y).end();
    return ipc::Response::json(std::move(out));
  }
  if (n == "available_monitors") {
    auto list = monitors(op);
    if (!list) return err(list.error());
    return ipc::Response::json(lv::json::write_list(*list, write_monitor));
  }
  if (n == "primary_monitor") {
    auto list = monitors(op);
    if (!list) return err(list.error());
    auto i = platform::primary_monitor_index(*list);
    // The pointer leads into `list`, which lives until the response has been written.
    return monitor_value(i ? &(*list)[*i] : nullptr);
  }
  if (n == "current_monitor") {
    auto b = caller_bounds(op);
    if (!b) return err(b.error());
    // The window belongs to the monitor under its centre: x 1900 and width 200 give 2000, so with
    // a border at 1920 it counts for the right-hand monitor. The sum is made in 64 bits so that it
    // cannot overflow.
    return monitor_at(monitors(op), std::int64_t(b->x) + b->w / 2, std::int64_t(b->y) + b->h / 2);
  }
  if (n == "monitor_from_point") {
    const json* x = op.get("x");
    const json* y = op.get("y");
    if (!x || !y || !x->is_number() || !y->is_number()) return err("monitor_from_point: x and y required");
    // Page coordinates may be fractions. llround goes to the nearest pixel and takes halves away
    // from zero: 1919.5 becomes 1920 and -0.5 becomes -1.
    return monitor_at(monitors(op), std::llround(x->get<double>()), std::llround(y->get<double>()));
  }
  return err(unsupported_text(op.plugin, n));
}

Answer app_op(const Op& op) {
  const auto& c = commands::app_config();
  if (op.name == "name") return value(c.product_name);
  if (op.name == "version") return value(c.version);
  if (op.name == "identifier") return value(c.identifier);
  return err(unsupported_text(op.plugin, op.name));
}

Answer opener_op(const Op& op) {
  auto& o = op.platform->desktop.opener;
  if (op.name == "open_url") {
    auto given = op.text("url");
    if (!given) return err(given.error());
    const std::string& url = *given;
    // The scope is tested first, so the more specific refusals below are given only for URLs the
    // configuration allows.
    if (!commands::app_config().url_in_opener_scope(url))
      return err("opener: the URL " + lv::json::quote(url) + " is not allowed by the scope");
    if (url.rfind("ms-windows-store:", 0) == 0) return err("opener: the Store is unsupported on this build");
    // Refused and not ignored; otherwise the URL would open in a program other than the one the
    // page asked for.
    if (op.get("with")) return err("opener: choosing the program is unsupported on this build");
    if (auto opened = o->open_url(url); !opened) return err("opener: " + opened.error());
    return null_value();
  }
  if (op.name == "reveal_item_in_dir") {
    std::vector<std::string> paths;
    // Entries that are not strings are skipped, and an array with none left is refused below.
    // Without an array, a single "path" is required.
    if (const json* p = op.get("paths"); p && p->is_array()) {
      for (const auto& e : *p)
        if (e.is_string()) paths.push_back(e.get<std::string>());
    } else {
      auto path = op.text("path");
      if (!path) return err(path.error());
      paths.push_back(std::move(*path));
    }
    if (paths.empty()) return err("reveal_item_in_dir: no path");
    // Stops at the first failure; the paths before it have already been shown by then.
    for (const auto& path : paths)
      if (auto shown = o->reveal(path); !shown) return err("reveal_item_in_dir: " + shown.error());
    return null_value();
  }
  return err(unsupported_text(op.plugin, op.name));
}

// The buttons of a message box in shown order: the names the call answers with, and the
// labels shown. A standard set ("buttons" by name, or none) answers with its English names
// and shows its labels in the program's language, as the system's own boxes do; custom
// labels (the "buttons" object or the older ok/cancel label arguments) are both.
struct MessageButtons {
  // Parallel lists: the dialog reports the index of the pressed button, and `names` at that index
  // is the answer.
  std::vector<std::string> names, labels;
};

std::string standard_label(const std::string& name) {
  if (name == "Ok") return ui_text("OK", "확인");
  if (name == "Cancel") return ui_text("Cancel", "취소");
  if (name == "Yes") return ui_text("Yes", "예");
  if (name == "No") return ui_text("No", "아니요");
  return name;
}

// Tries "buttons" as a name, then as an object, then the older label arguments. Each successful
// path yields at least one button, which dialog_op() needs when it computes names.size() - 1.
Result<MessageButtons> message_buttons(const Op& op) {
  auto standard = [](std::vector<std::string> names) {
    MessageButtons out{names, {}};
    for (const auto& n : names) out.labels.push_back(standard_label(n));
    return out;
  };
  const json* b = op.get("buttons");
  if (b && b->is_string()) {
    const std::string s = b->get<std::string>();
    if (s == "Ok") return standard({"Ok"});
    if (s == "OkCancel") return standard({"Ok", "Cancel"});
    if (s == "YesNo") return standard({"Yes", "No"});
    if (s == "YesNoCancel") return standard({"Yes", "No", "Cancel"});
    return err("dialog: unknown buttons " + lv::json::quote(s));
  }
  if (b && b->is_object()) {
    auto label = [&](const char* k) -> std::optional<std::string> {
      auto it = b->find(k);
      if (it == b->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    std::vector<std::string> out;
    // "yes" selects the yes/no pair and "ok" is then not looked at. {"yes":"Save","cancel":"Back"}
    // gives Save, No, Back, while an empty object gives a single Ok.
    if (auto yes = label("yes")) {
      out.push_back(*yes);
      out.push_back(label("no").value_or("No"));
    } else {
      out.push_back(label("ok").value_or("Ok"));
    }
    if (auto cancel = label("cancel")) out.push_back(*cancel);
    return MessageButtons{out, out};
  }
  auto ok = op.get("okButtonLabel");
  auto cancel = op.get("cancelButtonLabel");
  // With neither label this is the plain Ok box. A cancel label alone, say "Back", gives Ok and
  // Back.
  if (!(ok && ok->is_string()) && !(cancel && cancel->is_string())) return standard({"Ok"});
  std::vector<std::string> out{ok && ok->is_string() ? ok->get<std::string>() : "Ok"};
  if (cancel && cancel->is_string()) out.push_back(cancel->get<std::string>());
  return MessageButtons{out, out};
}

std::vector<platform::Dialogs::Filter> filters(const json& options) {
  std::vector<platform::Dialogs::Filter> out;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return out;
  // A malformed entry does not fail the dialog: one that is no object is skipped, and one without
  // an extensions array keeps its name and has no extensions.
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    platform::Dialogs::Filter filter;
    filter.name = f.value("name", std::string());
    if (auto e = f.find("extensions"); e != f.end() && e->is_array())
      for (const auto& x : *e)
        if (x.is_string()) filter.extensions.push_back(x.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

// A save dialog without a title of its own carries the words the system gives its save
// dialogs, in the program's language (GTK would show the program's name). A default path
// that is only a name, or relative, starts in the save folder, not in whatever folder the
// process happens to run in.
void save_dialog_defaults(const Hooks& hooks, platform::Dialogs::Files& f) {
  if (f.title.empty()) f.title = ui_text("Save As", "다른 이름으로 저장");
  const std::filesystem::path given(f.default_path);
  if (given.is_absolute()) return;
  auto folder_of = hooks.save_folder;
  const std::string folder = folder_of ? folder_of() : std::string();
  // Without a hook, or with an empty folder from it, the default path stays as the page gave it.
  if (folder.empty()) return;
  std::error_code ec;
  // An error ends up in `ec` and is not acted on, so the dialog opens even when the folder could
  // not be made.
  std::filesystem::create_directories(folder, ec);  // a missing folder is made, as a save would
  // With folder /data/Videos, "clip.mp4" becomes /data/Videos/clip.mp4 and "../clip.mp4" becomes
  // /data/clip.mp4. With no default path the dialog starts at the folder itself.
  f.default_path = given.empty() ? folder : (std::filesystem::path(folder) / given).lexically_normal().string();
}

// Dialogs wait for the user: answered from the pool for blocking work. A dialog that cannot
// be shown is the page's error, never a silent cancel. Answers through `respond`, or with the
// call's refusal.
Status dialog_op(const Op& op, ipc::Responder respond) {
  // The dialogs are shared and the parent id is read here, on the job's thread. The pool task
  // takes copies of what it needs because the Op may be gone before the user answers.
  auto d = op.platform->desktop.dialogs.share();
  const unsigned long parent = windows(op).native_id(op.label);
  if (op.name == "message") {
    platform::Dialogs::Message m;
    auto text = op.text("message");
    if (!text) return err(text.error());
    m.text = std::move(*text);
    m.title = op.text_or("title", commands::app_config().product_name);
    m.kind = op.text_or("kind", "info");
    auto buttons = message_buttons(op);
    if (!buttons) return err(buttons.error());
    m.buttons = buttons->labels;
    m.parent = parent;
    // Arguments are checked before this line, so a refusal can still be returned as a Status. From
    // here the task owns the answer, and success only says that one will follow.
    tasks().spawn_blocking([d, m, names = buttons->names, respond] {
      try {
        auto pressed = d->message(m);
        if (!pressed) {
          L().warn("[dialog] message box failed: {}", pressed.error());
          return respond(ipc::Response::error("dialog: " + pressed.error()));
        }
        // Closed without a button: the last button (cancel, no, or the only one).
        std::size_t i = pressed->value_or(names.size() - 1);
        // min() keeps an index beyond the list on the last button: with Yes, No, Cancel, index 5
        // answers Cancel. The page receives the name, not the translated label.
        respond(value(names.at(std::min(i, names.size() - 1))));
      } catch (const std::exception& e) {
        L().warn("[dialog] message box failed: {}", e.what());
        respond(ipc::Response::error(std::string("dialog: ") + e.what()));
      }
    });
    return Status::success();
  }
  if (op.name == "open" || op.name == "save") {
    const json* o = op.get("options");
    // Falls back to an empty object because value() works on objects only. A missing key then
    // gives its default, while a value of the wrong type throws and is answered by the catch in
    // dispatch_with().
    const json options = o && o->is_object() ? *o : json::object();
    platform::Dialogs::Files f;
    f.save = op.name == "save";
    f.directory = options.value("directory", false);
    f.multiple = options.value("multiple", false);
    f.title = options.value("title", std::string());
    f.default_path = options.value("defaultPath", std::string());
    // Needs the title and path read above, since it fills in what they lack. It also runs the
    // save-folder hook here and not on the pool.
    if (f.save) save_dialog_defaults(*op.hooks, f);
    f.filters = filters(options);
    f.parent = parent;
    tasks().spawn_blocking([d, f, respond] {
      try {
        auto chosen = d->choose_files(f);
        if (!chosen) {
          L().warn("[dialog] file dialog failed: {}", chosen.error());
          return respond(ipc::Response::error("dialog: " + chosen.error()));
        }
        const std::vector<std::string>& paths = chosen.value();
        // No path and no error means the user cancelled, which the page sees as null.
        if (paths.empty()) return respond(null_value());
        // A name that is not UTF-8 cannot reach the page as the file it names.
        for (const auto& path : paths)
          if (!utf8::valid(path))
            return respond(ipc::Response::error("dialog: the chosen path " + lv::json::quote(path) + " is not UTF-8"));
        // A single choice is a bare string. With `multiple` the answer is a list even for one
        // file, but a save ignores that option.
        if (!f.multiple || f.save) return respond(value(paths.front()));
        respond(ipc::Response::json(lv::json::write_list(paths, lv::json::write_string)));
      } catch (const std::exception& e) {
        L().warn("[dialog] file dialog failed: {}", e.what());
        respond(ipc::Response::error(std::string("dialog: ") + e.what()));
      }
    });
    return Status::success();
  }
  return err(unsupported_text(op.plugin, op.name));
}

// fetch_add returns the value before the addition, so the first listener gets 1. One counter
// serves all windows, so ids do not repeat between pages until it wraps.
std::atomic<std::uint32_t> g_next_listener{1};

// Subscriptions live in the page's bridge; the native side only hands out ids and sends.
Answer event_op(const Op& op) {
  // Both answer before the event name is read, so neither needs a valid "event" argument.
  if (op.name == "listen") return value(g_next_listener.fetch_add(1));
  if (op.name == "unlisten") return null_value();
  auto named = op.text("event");
  if (!named) return err(named.error());
  const std::string& event = *named;
  // A name no page can listen for is the caller's mistake, not a silent success.
  if (!platform::valid_event_name(event))
    return err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  const json* p = op.get("payload");
  // A payload that is absent or null is sent as null. Otherwise the buffer is cleared first,
  // because the writer appends to it.
  std::string payload = "null";
  if (p) {
    payload.clear();
    lv::json::write_value(payload, *p);
  }
  if (op.name == "emit") {
    windows(op).emit_all(event, payload);
    return null_value();
  }
  if (op.name == "emit_to") {
    // The target is either a label or an object that carries one: "main" and {"label":"main"}
    // address the same window.
    const json* t = op.get("target");
    std::string label;
    if (t && t->is_string()) label = t->get<std::string>();
    else if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string())
      label = (*t)["label"].get<std::string>();
    else return err("emit_to: a target window label is required");
    windows(op).emit_to(label, event, payload);
    return null_value();
  }
  return err(unsupported_text(op.plugin, op.name));
}

Status updater_op(const Op& op, ipc::Responder respond) {
  if (op.name == "check") {
    // Copied out of the hooks so that the pool task can call it after the Op is gone. Without this
    // hook the answer is null, and no task is started.
    auto check = op.hooks->check_update;
    if (!check) {
      respond(null_value());
      return Status::success();
    }
    tasks().spawn_blocking([check, respond] {
      try {
        // The hook returns encoded JSON, which goes to the page unchanged.
        respond(ipc::Response::json(check()));
      } catch (const std::exception& e) {
        L().warn("[updater] check failed: {}", e.what());
        respond(ipc::Response::error(e.what()));
      }
    });
    return Status::success();
  }
  // Nothing is downloaded: this build has no way to install a package.
  return err("updater: installing updates is unavailable on this build");
}

Answer process_op(const Op& op) {
  if (op.name == "restart") {
    auto restart = op.hooks->restart;
    // Here the page learns that the shell supplied no restart hook, as opposed to one that ran and
    // failed.
    if (!restart) return err("restart: not available");
    // Answers only when the new process could not be started.
    return err(restart().error());
  }
  return err(unsupported_text(op.plugin, op.name));
}

void run(const Op& op, const ipc::Responder& respond) {
  const std::string& p = op.plugin;
  // Two ways to finish: `answer` sends the returned result at once, while `answered_later` sends
  // only a refusal, because after a success the task holds its own copy of the responder.
  auto answer = [&](Answer a) { respond(a ? std::move(*a) : ipc::Response::error(a.error())); };
  auto answered_later = [&](Status refused) {
    if (!refused) respond(ipc::Response::error(refused.error()));
  };
  if (p == "window") return answer(window_op(op));
  if (p == "app") return answer(app_op(op));
  if (p == "opener") return answer(opener_op(op));
  if (p == "dialog") return answered_later(dialog_op(op, respond));
  if (p == "event") return answer(event_op(op));
  if (p == "updater") return answered_later(updater_op(op, respond));
  if (p == "process") return answer(process_op(op));
  respond(ipc::Response::error(unsupported_text(p, op.name)));
}

}  // namespace

// Window "main" asking for `process|restart` without a grant gets: process.restart not allowed on
// window "main".
std::string refusal_text(std::string_view label, std::string_view plugin, std::string_view op) {
  return std::string(plugin) + "." + std::string(op) + " not allowed on window \"" +
         std::string(label) + "\"";
}

std::string unsupported_text(std::string_view plugin, std::string_view op) {
  return std::string(plugin) + "." + std::string(op) + ": unsupported on this build";
}

namespace {

void dispatch_with(AppContext& ctx, std::shared_ptr<const Hooks> hooks, ipc::Request request, ipc::Responder respond) {
  // The flag is shared because the responder is copied into the job and the pool tasks. exchange()
  // returns the old value, so even two threads at once send one answer; if an operation answers
  // and then throws, the catch's second answer is dropped.
  auto once = std::make_shared<std::atomic<bool>>(false);
  ipc::Responder answer = [respond, once](ipc::Response r) {
    if (!once->exchange(true)) respond(std::move(r));
  };
  Op op;
  op.platform = &ctx.platform;
  op.hooks = std::move(hooks);
  op.label = request.caller_label;
  std::string_view name = request.command;
  // The prefix is optional here, since dispatch() can be called with a bare name;
  // with_framework_operations() sends only prefixed ones.
  if (name.rfind(kPrefix, 0) == 0) name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  // Both sides of the bar must be present: "window|show" passes, "|show" and "window|" do not. The
  // split is at the first bar, so a later one stays in the operation's name.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) {
    answer(ipc::Response::error(commands::not_found_text(request.command)));
    return;
  }
  op.plugin = std::string(name.substr(0, bar));
  op.name = std::string(name.substr(bar + 1));
  // Decided before the body is parsed or anything is queued, so a call without a grant has no
  // effect beyond the log line and its answer.
  if (!commands::app_config().granted(op.label, op.plugin, op.name)) {
    L().warn("[framework] refused {}|{} from window {}", op.plugin, op.name, op.label);
    answer(ipc::Response::error(refusal_text(op.label, op.plugin, op.name)));
    return;
  }
  // An empty body is fine and leaves `args` null, which Op::get() reads as nothing given. Any
  // other body must be a JSON object.
  if (!request.body.empty()) {
    auto args = lv::json::parse(request.body);
    if (!args || !args->is_object()) {
      answer(ipc::Response::error(args ? "invalid JSON body" : "invalid JSON body: " + args.error()));
      return;
    }
    op.args = std::move(*args);
  }
  // Like the program's main-thread commands: run in call order on the main thread (window
  // work, the restart); what waits for the user or the network moves on from there.
  auto job = [op = std::move(op), answer] {
    // Exceptions must not leave the job, which runs on the main loop; here they become the page's
    // error. Pool tasks started by run() are beyond this try and catch their own.
    try {
      run(op, answer);
    } catch (const std::exception& e) {
      L().warn("[framework] {}|{} failed: {}", op.plugin, op.name, e.what());
      answer(ipc::Response::error(std::string(op.plugin) + "." + op.name + ": " + e.what()));
    }
  };
  // The job took a copy of `answer`, so the original can still report that the job was not
  // accepted.
  if (!runtime::post_or_run(std::move(job))) answer(ipc::Response::error("failed to send message"));
}

}  // namespace

void dispatch(AppContext& ctx, const Hooks& hooks, ipc::Request request, ipc::Responder respond) {
  // Copies the hooks for this one call, so the caller's object need not outlive the queued work.
  dispatch_with(ctx, std::make_shared<const Hooks>(hooks), std::move(request), std::move(respond));
}

ipc::Handler with_framework_operations(AppContext& ctx, Hooks hooks, ipc::Handler commands) {
  // One copy of the hooks is shared by all calls through the returned handler. The context is
  // captured by reference and must outlive that handler.
  auto given = std::make_shared<const Hooks>(std::move(hooks));
  return [&ctx, given, commands](ipc::Request request, ipc::Responder respond) {
    if (request.command.rfind(kPrefix, 0) == 0)
      return dispatch_with(ctx, given, std::move(request), std::move(respond));
    // Commands without the prefix go on untouched. With no handler given, they are answered as
    // unknown.
    if (commands) return commands(std::move(request), std::move(respond));
    respond(ipc::Response::error(commands::not_found_text(request.command)));
  };
}

}  // namespace lv::framework
