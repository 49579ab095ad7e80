#include "app/commands.h"

#include <nlohmann/json.hpp>

#include "app/entry_flows.h"
#include "app/lifecycle.h"
#include "app/services.h"
#include "app/shortcuts.h"
#include "app/states.h"
#include "app/tray_menu.h"
#include "core/state_registry.h"

namespace lv::app {

namespace {

using nlohmann::json;

const char* kCommands[] = {"set_ui_language",        "set_auto_start",
                           "restart_app",            "check_for_update",
                           "install_update",         "set_global_shortcut",
                           "reset_global_shortcuts", "start_capture_from_main",
                           "take_pending_video_format", "start_video_window",
                           "plugin:process|restart"};

std::string arg_error(const std::string& cmd, const std::string& key, const std::string& why) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
}

struct Args {
  json j;
  std::string cmd;
  std::optional<std::string> error;

  const json* get(const std::string& key) const {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::optional<std::string> text(const std::string& key) {
    auto* v = get(key);
    if (!v) {
      error = arg_error(cmd, key, "command " + cmd + " missing required key " + key);
      return std::nullopt;
    }
    if (!v->is_string()) {
      error = arg_error(cmd, key, "invalid type: expected a string");
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  std::optional<bool> boolean(const std::string& key) {
    auto* v = get(key);
    if (!v || !v->is_boolean()) {
      error = arg_error(cmd, key, v ? "invalid type: expected a boolean"
                                    : "command " + cmd + " missing required key " + key);
      return std::nullopt;
    }
    return v->get<bool>();
  }
};

ipc::Response text_json(const std::string& s) { return ipc::Response::json(json(s).dump()); }

}  // namespace

bool is_app_command(const std::string& name) {
  for (auto* c : kCommands)
    if (name == c) return true;
  return false;
}

ipc::Handler make_app_handler(ipc::Handler inner) {
  return [inner](ipc::Request req, ipc::Responder respond) {
    if (!is_app_command(req.command)) {
      if (inner) inner(std::move(req), std::move(respond));
      else respond(ipc::Response::error("command " + req.command + " not found"));
      return;
    }
    Args a;
    a.cmd = req.command;
    if (!req.body.empty()) {
      a.j = json::parse(req.body, nullptr, false);
      if (a.j.is_discarded()) {
        respond(ipc::Response::error("invalid JSON body"));
        return;
      }
    }
    const std::string& c = req.command;
    if (c == "set_ui_language") {
      auto lang = a.text("lang");
      if (!lang) return respond(ipc::Response::error(*a.error));
      set_ui_language(*lang);
      return respond(ipc::Response::json("null"));
    }
    if (c == "set_auto_start") {
      auto en = a.boolean("enable");
      if (!en) return respond(ipc::Response::error(*a.error));
      auto r = set_auto_start(*en);
      if (!r.ok) return respond(ipc::Response::error(r.error));
      return respond(ipc::Response::json(r.value ? "true" : "false"));
    }
    if (c == "restart_app" || c == "plugin:process|restart") {
      // Answers only when the new process could not be started.
      return respond(ipc::Response::error(restart_app()));
    }
    if (c == "check_for_update") return respond(text_json(check_for_update()));
    if (c == "install_update") return respond(text_json(install_update()));
    if (c == "set_global_shortcut") {
      auto which = a.text("which");
      if (!which) return respond(ipc::Response::error(*a.error));
      auto combo = a.text("combo");
      if (!combo) return respond(ipc::Response::error(*a.error));
      auto r = set_global_shortcut(*which, *combo);
      return respond(r.ok ? text_json(r.text) : ipc::Response::error(r.text));
    }
    if (c == "reset_global_shortcuts") {
      auto r = reset_global_shortcuts();
      return respond(r.ok ? ipc::Response::json(r.json) : ipc::Response::error(r.error));
    }
    if (c == "take_pending_video_format") {
      std::optional<std::string> v;
      if (auto st = states().try_get<PendingVideoFormat>()) {
        auto l = st->format.lock();
        v = std::move(*l);
        l->reset();
      }
      return respond(ipc::Response::json(v ? json(*v).dump() : "null"));
    }
    if (c == "start_video_window") {
      auto* v = a.get("hwnd");
      if (!v || !v->is_number_integer())
        return respond(ipc::Response::error(arg_error(c, "hwnd", "expected an integer")));
      auto e = flows().start_video_window(v->get<std::int64_t>());
      return respond(e ? ipc::Response::error(*e) : ipc::Response::json("null"));
    }
    if (c == "start_capture_from_main") {
      auto kind = a.text("kind");
      if (!kind) return respond(ipc::Response::error(*a.error));
      std::optional<std::uint64_t> monitor;
      if (auto* m = a.get("monitorIndex")) {
        if (!m->is_number_unsigned() && !(m->is_number_integer() && m->get<std::int64_t>() >= 0))
          return respond(ipc::Response::error(
              arg_error(c, "monitorIndex", "invalid type: expected an unsigned integer")));
        monitor = m->get<std::uint64_t>();
      }
      services().spawn([kind = *kind, monitor, respond] {
        auto e = start_capture_from_main(kind, monitor);
        respond(e ? ipc::Response::error(*e) : ipc::Response::json("null"));
      });
      return;
    }
  };
}

}  // namespace lv::app
