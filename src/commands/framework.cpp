#include "commands/framework.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "commands/app_config.h"
#include "commands/dispatch.h"
#include "core/json.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/task_runtime.h"
#include "core/ui_lang.h"
#include "platform/windows.h"
#include "runtime/main_loop.h"

namespace lv::framework {

namespace {

using nlohmann::json;

auto& L() { return log::target("screen_capture_lib::framework"); }

std::mutex g_mutex;
Hooks g_hooks;

Hooks hooks() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_hooks;
}

// An error thrown by an operation; its text is the page's rejection.
struct OpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

ipc::Response value(const json& j) { return ipc::Response::json(j.dump()); }
ipc::Response null_value() { return ipc::Response::json("null"); }

// One call: who asks, what, and the arguments.
struct Op {
  std::string label, plugin, name;
  json args;
  const platform::Platform* platform = nullptr;  // the context's, for the call's desktop work

  const json* get(const char* key) const {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  }
  std::string text(const char* key) const {
    const json* v = get(key);
    if (!v || !v->is_string())
      throw OpError("invalid args `" + std::string(key) + "` for command `" + plugin + "|" + name +
                    "`: expected a string");
    return v->get<std::string>();
  }
  std::string text_or(const char* key, std::string fallback) const {
    const json* v = get(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
  }
};

platform::WindowService& windows(const Op& op) { return *op.platform->windows.own; }

// The calling window's own state; a call for another window is not served.
void check_target(const Op& op) {
  const json* target = op.get("label");
  if (target && (!target->is_string() || target->get<std::string>() != op.label))
    throw OpError("window operations act on the calling window only");
}

platform::Rect caller_bounds(const Op& op) {
  auto b = windows(op).bounds(op.label);
  if (!b) throw OpError("window not found");
  return *b;
}

json monitor_json(const platform::Monitor& m) {
  json pos = {{"x", m.x}, {"y", m.y}};
  json size = {{"width", m.width}, {"height", m.height}};
  return {{"name", m.name.empty() ? json(nullptr) : json(m.name)},
          {"position", pos},
          {"size", size},
          {"workArea", {{"position", pos}, {"size", size}}},
          {"scaleFactor", m.scale}};
}

std::vector<platform::Monitor> monitors(const Op& op) {
  auto r = op.platform->screen.display->monitors();
  if (!r.ok()) throw OpError(r.error());
  return std::move(*r);
}

json monitor_at(const std::vector<platform::Monitor>& list, std::int64_t x, std::int64_t y) {
  for (const auto& m : list)
    if (m.contains(x, y)) return monitor_json(m);
  return nullptr;
}

ipc::Response window_op(const Op& op) {
  check_target(op);
  auto& ws = windows(op);
  const std::string& n = op.name;
  auto done = [](const Status& st) {
    if (!st) throw OpError("window not found");
    return null_value();
  };
  if (n == "close") return done(ws.request_close(op.label));
  if (n == "hide") return done(ws.hide(op.label));
  if (n == "show") return done(ws.show(op.label));
  if (n == "set_focus") return done(ws.focus(op.label));
  if (n == "set_title") return done(ws.set_title(op.label, op.text("value")));
  if (n == "start_dragging") {
    if (!ws.start_dragging(op.label)) throw OpError("start_dragging: no pointer button held");
    return null_value();
  }
  if (n == "is_visible") return value(ws.is_visible(op.label));
  if (n == "scale_factor") return value(double(op.platform->screen.scale->window_scale()));
  if (n == "theme") return value(ws.theme(op.label).value_or("light"));
  if (n == "inner_size" || n == "outer_size") {
    auto b = caller_bounds(op);
    return value({{"width", b.w}, {"height", b.h}});
  }
  if (n == "inner_position" || n == "outer_position") {
    auto b = caller_bounds(op);
    return value({{"x", b.x}, {"y", b.y}});
  }
  if (n == "available_monitors") {
    json out = json::array();
    for (const auto& m : monitors(op)) out.push_back(monitor_json(m));
    return value(out);
  }
  if (n == "primary_monitor") {
    auto list = monitors(op);
    auto i = platform::primary_monitor_index(list);
    return value(i ? monitor_json(list[*i]) : json(nullptr));
  }
  if (n == "current_monitor") {
    auto b = caller_bounds(op);
    return value(monitor_at(monitors(op), std::int64_t(b.x) + b.w / 2, std::int64_t(b.y) + b.h / 2));
  }
  if (n == "monitor_from_point") {
    const json* x = op.get("x");
    const json* y = op.get("y");
    if (!x || !y || !x->is_number() || !y->is_number()) throw OpError("monitor_from_point: x and y required");
    return value(monitor_at(monitors(op), std::llround(x->get<double>()), std::llround(y->get<double>())));
  }
  throw OpError(unsupported_text(op.plugin, n));
}

ipc::Response app_op(const Op& op) {
  const auto& c = commands::app_config();
  if (op.name == "name") return value(c.product_name);
  if (op.name == "version") return value(c.version);
  if (op.name == "identifier") return value(c.identifier);
  throw OpError(unsupported_text(op.plugin, op.name));
}

ipc::Response opener_op(const Op& op) {
  auto& o = op.platform->desktop.opener;
  if (op.name == "open_url") {
    std::string url = op.text("url");
    if (!commands::app_config().url_in_opener_scope(url))
      throw OpError("opener: the URL " + json(url).dump() + " is not allowed by the scope");
    if (url.rfind("ms-windows-store:", 0) == 0)
      throw OpError("opener: the Store is unsupported on this build");
    if (op.get("with")) throw OpError("opener: choosing the program is unsupported on this build");
    if (auto opened = o->open_url(url); !opened) throw OpError("opener: " + opened.error());
    return null_value();
  }
  if (op.name == "reveal_item_in_dir") {
    std::vector<std::string> paths;
    if (const json* p = op.get("paths"); p && p->is_array()) {
      for (const auto& e : *p)
        if (e.is_string()) paths.push_back(e.get<std::string>());
    } else {
      paths.push_back(op.text("path"));
    }
    if (paths.empty()) throw OpError("reveal_item_in_dir: no path");
    for (const auto& path : paths)
      if (auto shown = o->reveal(path); !shown) throw OpError("reveal_item_in_dir: " + shown.error());
    return null_value();
  }
  throw OpError(unsupported_text(op.plugin, op.name));
}

// The buttons of a message box in shown order: the names the call answers with, and the
// labels shown. A standard set ("buttons" by name, or none) answers with its English names
// and shows its labels in the program's language, as the system's own boxes do; custom
// labels (the "buttons" object or the older ok/cancel label arguments) are both.
struct MessageButtons {
  std::vector<std::string> names, labels;
};

std::string standard_label(const std::string& name) {
  if (name == "Ok") return ui_text("OK", "확인");
  if (name == "Cancel") return ui_text("Cancel", "취소");
  if (name == "Yes") return ui_text("Yes", "예");
  if (name == "No") return ui_text("No", "아니요");
  return name;
}

MessageButtons message_buttons(const Op& op) {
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
    throw OpError("dialog: unknown buttons " + json(s).dump());
  }
  if (b && b->is_object()) {
    auto label = [&](const char* k) -> std::optional<std::string> {
      auto it = b->find(k);
      if (it == b->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    std::vector<std::string> out;
    if (auto yes = label("yes")) {
      out.push_back(*yes);
      out.push_back(label("no").value_or("No"));
    } else {
      out.push_back(label("ok").value_or("Ok"));
    }
    if (auto cancel = label("cancel")) out.push_back(*cancel);
    return {out, out};
  }
  auto ok = op.get("okButtonLabel");
  auto cancel = op.get("cancelButtonLabel");
  if (!(ok && ok->is_string()) && !(cancel && cancel->is_string())) return standard({"Ok"});
  std::vector<std::string> out{ok && ok->is_string() ? ok->get<std::string>() : "Ok"};
  if (cancel && cancel->is_string()) out.push_back(cancel->get<std::string>());
  return {out, out};
}

std::vector<platform::Dialogs::Filter> filters(const json& options) {
  std::vector<platform::Dialogs::Filter> out;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return out;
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
void save_dialog_defaults(platform::Dialogs::Files& f) {
  if (f.title.empty()) f.title = ui_text("Save As", "다른 이름으로 저장");
  const std::filesystem::path given(f.default_path);
  if (given.is_absolute()) return;
  auto folder_of = hooks().save_folder;
  const std::string folder = folder_of ? folder_of() : std::string();
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a missing folder is made, as a save would
  f.default_path = given.empty() ? folder : (std::filesystem::path(folder) / given).lexically_normal().string();
}

// Dialogs wait for the user: answered from the pool for blocking work. A dialog that cannot
// be shown is the page's error, never a silent cancel.
void dialog_op(const Op& op, ipc::Responder respond) {
  auto d = op.platform->desktop.dialogs.share();
  const unsigned long parent = windows(op).native_id(op.label);
  if (op.name == "message") {
    platform::Dialogs::Message m;
    m.text = op.text("message");
    m.title = op.text_or("title", commands::app_config().product_name);
    m.kind = op.text_or("kind", "info");
    const MessageButtons buttons = message_buttons(op);
    m.buttons = buttons.labels;
    m.parent = parent;
    tasks().spawn_blocking([d, m, names = buttons.names, respond] {
      try {
        auto pressed = d->message(m);
        if (!pressed) {
          L().warn("[dialog] message box failed: {}", pressed.error());
          return respond(ipc::Response::error("dialog: " + pressed.error()));
        }
        // Closed without a button: the last button (cancel, no, or the only one).
        std::size_t i = pressed->value_or(names.size() - 1);
        respond(value(names.at(std::min(i, names.size() - 1))));
      } catch (const std::exception& e) {
        L().warn("[dialog] message box failed: {}", e.what());
        respond(ipc::Response::error(std::string("dialog: ") + e.what()));
      }
    });
    return;
  }
  if (op.name == "open" || op.name == "save") {
    const json* o = op.get("options");
    const json options = o && o->is_object() ? *o : json::object();
    platform::Dialogs::Files f;
    f.save = op.name == "save";
    f.directory = options.value("directory", false);
    f.multiple = options.value("multiple", false);
    f.title = options.value("title", std::string());
    f.default_path = options.value("defaultPath", std::string());
    if (f.save) save_dialog_defaults(f);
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
        if (paths.empty()) return respond(null_value());
        respond(f.multiple && !f.save ? value(paths) : value(paths.front()));
      } catch (const std::exception& e) {
        L().warn("[dialog] file dialog failed: {}", e.what());
        respond(ipc::Response::error(std::string("dialog: ") + e.what()));
      }
    });
    return;
  }
  throw OpError(unsupported_text(op.plugin, op.name));
}

std::atomic<std::uint32_t> g_next_listener{1};

// Subscriptions live in the page's bridge; the native side only hands out ids and sends.
ipc::Response event_op(const Op& op) {
  if (op.name == "listen") return value(g_next_listener.fetch_add(1));
  if (op.name == "unlisten") return null_value();
  const std::string event = op.text("event");
  // A name no page can listen for is the caller's mistake, not a silent success.
  if (!platform::valid_event_name(event))
    throw OpError("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  const json* p = op.get("payload");
  const std::string payload = p ? p->dump() : "null";
  if (op.name == "emit") {
    windows(op).emit_all(event, payload);
    return null_value();
  }
  if (op.name == "emit_to") {
    const json* t = op.get("target");
    std::string label;
    if (t && t->is_string()) label = t->get<std::string>();
    else if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string())
      label = (*t)["label"].get<std::string>();
    else throw OpError("emit_to: a target window label is required");
    windows(op).emit_to(label, event, payload);
    return null_value();
  }
  throw OpError(unsupported_text(op.plugin, op.name));
}

void updater_op(const Op& op, ipc::Responder respond) {
  if (op.name == "check") {
    auto check = hooks().check_update;
    if (!check) return respond(null_value());
    tasks().spawn_blocking([check, respond] {
      try {
        respond(ipc::Response::json(check()));
      } catch (const std::exception& e) {
        L().warn("[updater] check failed: {}", e.what());
        respond(ipc::Response::error(e.what()));
      }
    });
    return;
  }
  // Nothing is downloaded: this build has no way to install a package.
  throw OpError("updater: installing updates is unavailable on this build");
}

ipc::Response process_op(const Op& op) {
  if (op.name == "restart") {
    auto restart = hooks().restart;
    if (!restart) throw OpError("restart: not available");
    // Answers only when the new process could not be started.
    throw OpError(restart().error());
  }
  throw OpError(unsupported_text(op.plugin, op.name));
}

void run(const Op& op, ipc::Responder respond) {
  const std::string& p = op.plugin;
  if (p == "window") return respond(window_op(op));
  if (p == "app") return respond(app_op(op));
  if (p == "opener") return respond(opener_op(op));
  if (p == "dialog") return dialog_op(op, respond);
  if (p == "event") return respond(event_op(op));
  if (p == "updater") return updater_op(op, respond);
  if (p == "process") return respond(process_op(op));
  throw OpError(unsupported_text(p, op.name));
}

}  // namespace

void set_hooks(Hooks h) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_hooks = std::move(h);
}

std::string refusal_text(std::string_view label, std::string_view plugin, std::string_view op) {
  return std::string(plugin) + "." + std::string(op) + " not allowed on window \"" +
         std::string(label) + "\"";
}

std::string unsupported_text(std::string_view plugin, std::string_view op) {
  return std::string(plugin) + "." + std::string(op) + ": unsupported on this build";
}

void dispatch(AppContext& ctx, ipc::Request request, ipc::Responder respond) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  ipc::Responder answer = [respond, once](ipc::Response r) {
    if (!once->exchange(true)) respond(std::move(r));
  };
  Op op;
  op.platform = &ctx.platform;
  op.label = request.caller_label;
  std::string_view name = request.command;
  if (name.rfind(kPrefix, 0) == 0) name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) {
    answer(ipc::Response::error(commands::not_found_text(request.command)));
    return;
  }
  op.plugin = std::string(name.substr(0, bar));
  op.name = std::string(name.substr(bar + 1));
  if (!commands::app_config().granted(op.label, op.plugin, op.name)) {
    L().warn("[framework] refused {}|{} from window {}", op.plugin, op.name, op.label);
    answer(ipc::Response::error(refusal_text(op.label, op.plugin, op.name)));
    return;
  }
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
    try {
      run(op, answer);
    } catch (const OpError& e) {
      answer(ipc::Response::error(e.what()));
    } catch (const std::exception& e) {
      L().warn("[framework] {}|{} failed: {}", op.plugin, op.name, e.what());
      answer(ipc::Response::error(std::string(op.plugin) + "." + op.name + ": " + e.what()));
    }
  };
  if (!runtime::post_or_run(std::move(job))) answer(ipc::Response::error("failed to send message"));
}

ipc::Handler with_framework_operations(AppContext& ctx, ipc::Handler commands) {
  return [&ctx, commands](ipc::Request request, ipc::Responder respond) {
    if (request.command.rfind(kPrefix, 0) == 0) return dispatch(ctx, std::move(request), std::move(respond));
    if (commands) return commands(std::move(request), std::move(respond));
    respond(ipc::Response::error(commands::not_found_text(request.command)));
  };
}

}  // namespace lv::framework
