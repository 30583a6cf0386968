/*
 * Builds menus of owned items and matches key-down events against them. findKeyEquivalent walks
 * the items in order, searching each submenu depth-first before going on, and performKeyEquivalent
 * hands the first match to performItem. Items are held by unique_ptr, so a reference returned by
 * addItem stays valid as more items are added.
 */
#include "platform/app/menu.h"

#include "platform/app/application.h"

namespace papp
{
MenuItem &Menu::addItem(std::string title, std::string action, std::string keyEquivalent)
{
  auto item = std::make_unique<MenuItem>();
  item->title = std::move(title);
  item->action = std::move(action);
  item->keyEquivalent = std::move(keyEquivalent);
  items_.push_back(std::move(item));
  return *items_.back();
}

MenuItem &Menu::addSeparator()
{
  auto item = std::make_unique<MenuItem>();
  item->separator = true;
  item->modifierMask = 0;
  items_.push_back(std::move(item));
  return *items_.back();
}

MenuItem *Menu::findKeyEquivalent(const Event &e) const
{
  if (e.type != EventType::KeyDown || e.characters.empty())
    return nullptr;
  // Only modifier bits inside ModKeyEquivalentMask count, on both the event and the item.
  const uint32_t mods = e.modifierFlags & ModKeyEquivalentMask;
  for (const auto &item : items_)
  {
    if (item->separator)
      continue;
    if (!item->keyEquivalent.empty() && item->keyEquivalent == e.characters &&
        (item->modifierMask & ModKeyEquivalentMask) == mods)
      return item.get();
    if (item->submenu)
      if (MenuItem *found = item->submenu->findKeyEquivalent(e))
        return found;
  }
  return nullptr;
}

bool Menu::performKeyEquivalent(const Event &e)
{
  MenuItem *item = findKeyEquivalent(e);
  if (!item)
    return false;
  performItem(*item);
  return true;
}

void Menu::performItem(MenuItem &item)
{
  // A handler takes precedence over the action; with neither, or with no shared application, the
  // item does nothing.
  if (item.handler)
    item.handler(item);
  else if (!item.action.empty() && Application::shared())
    Application::shared()->sendAction(item.action, &item);
}
}  // namespace papp
