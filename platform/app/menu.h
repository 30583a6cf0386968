// Menus as a model: items with titles, actions, key equivalents and submenus. A key-down event
// offered to a menu runs the action of the first item whose key equivalent matches it.
#pragma once

#include "platform/app/event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace papp
{
class Menu;

struct MenuItem
{
  std::string title;
  // The action's name ("terminate:", "showWindow:", ...): sent up the responder chain (the
  // application's delegate, then the application) unless `handler` is set.
  std::string action;
  std::string keyEquivalent;  // UTF-8; empty: none
  uint32_t modifierMask = ModCommand;
  bool separator = false;
  std::unique_ptr<Menu> submenu;
  std::function<void(MenuItem &)> handler;

  void setSubmenu(std::unique_ptr<Menu> menu) { submenu = std::move(menu); }
};

class Menu
{
public:
  explicit Menu(std::string title = std::string()) : title_(std::move(title)) {}

  const std::string &title() const { return title_; }
  MenuItem &addItem(std::string title, std::string action, std::string keyEquivalent);
  MenuItem &addSeparator();
  const std::vector<std::unique_ptr<MenuItem>> &items() const { return items_; }
  size_t size() const { return items_.size(); }
  MenuItem &item(size_t i) const { return *items_[i]; }

  // The item (here or in a submenu) whose key equivalent and modifiers match a key-down event.
  MenuItem *findKeyEquivalent(const Event &e) const;
  // Runs the matching item's action; true when one matched.
  bool performKeyEquivalent(const Event &e);
  // Runs an item's action as a click on it would.
  static void performItem(MenuItem &item);

private:
  std::string title_;
  std::vector<std::unique_ptr<MenuItem>> items_;
};
}  // namespace papp
