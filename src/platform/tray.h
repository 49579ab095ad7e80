#pragma once
// The notification-area icon with its menu. The menu is a plain tree; the implementation
// turns it into native items. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

struct TrayImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 8 bits per channel
};

struct MenuItem {
  enum class Kind {
    Item,
    Separator,
    Submenu
  };
  Kind kind = Kind::Item;
  std::string id;     // our identifier (items only)
  std::string label;  // plain text: no mnemonic characters
  bool enabled = true;
  std::optional<TrayImage> icon;
  std::vector<MenuItem> children;  // submenus only

  static MenuItem item(std::string id, std::string label, bool enabled = true) {
    MenuItem m;
    m.id = std::move(id);
    m.label = std::move(label);
    m.enabled = enabled;
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
  }
  static MenuItem submenu(std::string label, std::vector<MenuItem> children) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.label = std::move(label);
    m.children = std::move(children);
    return m;
  }
};

struct TrayOptions {
  std::string id;       // "main-tray"
  std::string tooltip;  // shown as the title where the host supports one
  TrayImage icon;
  std::vector<MenuItem> menu;
  // The icon's own activation (a left click on most hosts, a double click on others).
  std::function<void()> on_activate;
  // The host is about to show the menu: the menu may be replaced now.
  std::function<void()> on_menu_opening;
};

using MenuHandler = std::function<void(const std::string& id)>;

class Tray {
 public:
  virtual ~Tray() = default;
  // Creates the icon.
  virtual Status create(const TrayOptions& options, MenuHandler on_menu) = 0;
  virtual bool exists(const std::string& id) = 0;
  // Replaces the whole menu of icon `id`.
  virtual Status set_menu(const std::string& id, const std::vector<MenuItem>& menu) = 0;
};

// A StatusNotifierItem on the session bus with its menu over DBusMenu (libdbusmenu-glib).
std::shared_ptr<Tray> make_sni_tray();

}  // namespace lv::platform
