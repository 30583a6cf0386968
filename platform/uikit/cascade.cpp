// The kit's own cascade: the style properties the host reads back (display, visibility,
// behavior and any other it asks for), and the behaviours the page names through "behavior".
// Layout takes each element's display from here (see pageLayout.h).
#include "platform/uikit/window.h"

#include "platform/uikit/defaultStyle.h"
#include "platform/uikit/utf.h"


namespace uikit
{
namespace
{
// Runtime style is checked by exact name, the style attribute by substring. A style that merely
// contains the word still counts, and refreshBehaviors then reads the real value.
bool mentionsBehavior(const Element *e)
{
  for (auto &s : e->runtimeStyle)
    if (s.first == "behavior")
      return true;
  const std::string *style = e->attr("style");
  return style && asciiLower(*style).find("behavior") != std::string::npos;
}

// Splits on spaces, tabs and newlines and skips empty runs, so " a  b\n" gives {a, b}. A lone
// "none" gives no names.
std::vector<std::string> splitNames(const std::string &value)
{
  std::vector<std::string> names;
  size_t i = 0;
  while (i < value.size())
  {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n'))
      ++i;
    size_t start = i;
    while (i < value.size() && !(value[i] == ' ' || value[i] == '\t' || value[i] == '\n'))
      ++i;
    if (i > start)
      names.push_back(value.substr(start, i - start));
  }
  if (names.size() == 1 && names[0] == "none")
    names.clear();
  return names;
}

}  // namespace

// Order: runtime style, then an important sheet rule unless the inline one is important too, then
// inline, then the best sheet rule, then the defaults for display and visibility.
std::string computedStyle(const Window *w, const Element *e, std::string_view name)
{
  std::string key = asciiLower(name);
  for (auto &s : e->runtimeStyle)
    if (s.first == key)
      return s.second;

  const Declaration *inlineDecl = nullptr;
  std::vector<Declaration> inlineDecls;
  if (const std::string *style = e->attr("style"))
  {
    inlineDecls = parseDeclarations(*style);
    // The last inline declaration of the name wins; within a rule the last also wins.
    for (auto &d : inlineDecls)
      if (d.name == key)
        inlineDecl = &d;
  }

  const Declaration *best = nullptr;
  uint64_t bestRank = 0;
  if (w)
  {
    uint64_t order = 0;
    for (const StyleRule *rulePtr : w->cascade)
      {
        const StyleRule &rule = *rulePtr;
        ++order;
        const Declaration *found = nullptr;
        for (auto &d : rule.declarations)
          if (d.name == key)
            found = &d;
        if (!found)
          continue;
        uint32_t specificity = 0;
        bool hit = false;
        // Among the rule's matching selectors, the most specific counts.
        for (auto &sel : rule.selectors)
          if (sel.specificity >= specificity && matches(e, sel))
          {
            specificity = sel.specificity;
            hit = true;
          }
        if (!hit)
          continue;
        // The important bit sits above specificity, which sits above the rule's position. For
        // example, important 0, specificity 10, 5th rule gives (10 << 30) | 5. With `>=`, a later
        // rule of equal rank wins.
        uint64_t rank = (uint64_t(found->important) << 62) | (uint64_t(specificity) << 30) | (order & 0x3FFFFFFF);
        if (!best || rank >= bestRank)
        {
          best = found;
          bestRank = rank;
        }
      }
  }
  if (best && best->important && !(inlineDecl && inlineDecl->important))
    return best->value;
  if (inlineDecl)
    return inlineDecl->value;
  if (best)
    return best->value;
  if (key == "display")
    return defaultDisplay(e);
  if (key == "visibility")
    return "visible";
  return {};
}

// An empty value removes the runtime entry. The goto skips the append after an existing entry was
// updated or erased.
void setRuntimeStyle(Element *e, std::string_view name, std::string value)
{
  std::string key = asciiLower(name);
  for (auto it = e->runtimeStyle.begin(); it != e->runtimeStyle.end(); ++it)
    if (it->first == key)
    {
      if (value.empty())
        e->runtimeStyle.erase(it);
      else
        it->second = std::move(value);
      goto done;
    }
  if (!value.empty())
    e->runtimeStyle.emplace_back(key, std::move(value));
done:
  if (e->window)
    e->window->markDirty();
  if (key == "behavior" && e->window)
    refreshBehaviors(e->window);
}

void refreshBehaviors(Window *w)
{
  if (!w->root)
    return;
  struct Change
  {
    Element *element;
    std::string name;
  };
  // Names are collected over the whole walk before any host call, so callbacks cannot change the
  // tree under the walk.
  std::vector<Change> attach;
  for (Element *n = w->root; n; n = nextInOrder(n, w->root))
  {
    if (!n->isElement() || (!w->sheetsNameBehavior && !mentionsBehavior(n) && n->behaviors.empty()))
      continue;
    std::vector<std::string> names = splitNames(computedStyle(w, n, "behavior"));
    for (auto &name : names)
    {
      bool known = false;
      for (auto &b : n->behaviors)
        known |= b.name == name;
      if (!known)
      {
        // Recorded before the host is asked, so that a nested refresh asks only once.
        n->behaviors.push_back(Behavior{name, nullptr, nullptr, 0});
        // The reference keeps the element alive through the host calls and is released below
        // whether or not a behaviour is attached.
        addRef(n);
        attach.push_back(Change{n, name});
      }
    }
  }
  for (auto &change : attach)
  {
    Element *e = change.element;
    if (e->window == w && w->callback)
    {
      UiKitAttachBehavior rec{};
      rec.code = UIKIT_SC_ATTACH_BEHAVIOR;
      rec.hwnd = toHandle(w);
      rec.element = toHandle(e);
      rec.behaviorName = change.name.c_str();
      uint32_t answer = w->callback(reinterpret_cast<UiKitNotification *>(&rec), w->callbackParam);
      // The window is looked up again, since the host callback may have destroyed it. If the host
      // does not answer the subscription request, it gets all groups.
      if (answer && rec.elementProc && toWindow(toHandle(w)))
      {
        uint32_t groups = UIKIT_HANDLE_ALL;
        if (!rec.elementProc(rec.elementTag, toHandle(e), UIKIT_SUBSCRIPTIONS_REQUEST, &groups))
          groups = UIKIT_HANDLE_ALL;
        // Fills the first record of this name that has no proc yet.
        for (auto &b : e->behaviors)
          if (b.name == change.name && !b.proc)
          {
            b.proc = rec.elementProc;
            b.tag = rec.elementTag;
            b.groups = groups;
            break;
          }
        UiKitInitializationParams p{UIKIT_BEHAVIOR_ATTACH};
        rec.elementProc(rec.elementTag, toHandle(e), UIKIT_HANDLE_INITIALIZATION, &p);
      }
    }
    release(e);
  }
}

}  // namespace uikit
