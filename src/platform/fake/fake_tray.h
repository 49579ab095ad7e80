/*
 * Stores icon options and menu handlers in two maps under the same id, which `create` fills
 * together. A preset failure is checked first and leaves both maps unchanged. There is no locking,
 * so calls have to come from one thread at a time.
 */
#pragma once
// An in-memory tray: keeps the menu tree of each icon and lets a test choose an item.
#include <map>

#include "platform/tray.h"

namespace lv::platform::fake {

class FakeTray : public Tray {
 public:
  std::optional<std::string> fail_create;
  std::optional<std::string> fail_set_menu;
  std::map<std::string, TrayOptions> icons;
  int menu_sets = 0;

  Status create(const TrayOptions& o, MenuHandler h) override {
    if (fail_create) return err(*fail_create);
    if (icons.count(o.id)) return err("tray icon `" + o.id + "` already exists");
    icons[o.id] = o;
    handlers_[o.id] = std::move(h);
    return Status::success();
  }
  bool exists(const std::string& id) override { return icons.count(id) > 0; }
  Status set_menu(const std::string& id, const std::vector<MenuItem>& menu) override {
    if (fail_set_menu) return err(*fail_set_menu);
    auto it = icons.find(id);
    if (it == icons.end()) return err("no tray icon `" + id + "`");
    it->second.menu = menu;
    // Counts only menus that were really replaced.
    ++menu_sets;
    return Status::success();
  }
  void choose(const std::string& icon, const std::string& item_id) {
    // Works on a copy, so the handler stays alive while it runs. An unknown icon yields an empty
    // handler and nothing happens.
    auto h = handlers_[icon];
    if (h) h(item_id);
  }

 private:
  std::map<std::string, MenuHandler> handlers_;
};

}  // namespace lv::platform::fake
