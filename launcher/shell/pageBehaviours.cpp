/*
 * Provides the page's named native behaviours and their factory registry. Each BehaviorFactory
 * constructor pushes its object onto a process-wide singly linked list, and lookup by name walks
 * that list from the newest entry. ExtHref and Carousel are both factory and handler: each exists
 * once as a global object, and create hands back that same object for every element. ExtHref opens
 * web links only when a main-button press both starts and ends on the element. Carousel keeps one
 * element, its current index and pending sanitised slides, and changes the shown slide on its
 * timer ticks.
 */
#include "launcher/shell/pageBehaviours.h"

#include "launcher/shell/htmlSanitizer.h"
#include "launcher/shell/outsideContent.h"
#include "launcher/shell/uiKitLoader.h"
#include "launcher/shell/windowHostServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyStrings.h"

#include <cstring>
#include <strings.h>

namespace
{
// Constant-initialised, so that it is ready before any factory registers itself.
BehaviorFactory *factory_head = nullptr;

// Defining these globals runs their BehaviorFactory constructors during static initialisation,
// which is what registers "ext_href" and "carousel".
ExtHref ext_href_object;
Carousel carousel_object;

void receive_utf16(const char16_t *str, uint32_t length, void *param)
{
  static_cast<std::u16string *>(param)->assign(str, length);
}

HELEMENT child(HELEMENT he, uint32_t index)
{
  HELEMENT out = nullptr;
  if (load_ui_kit()->SciterGetNthChild(he, index, &out) != UIKIT_OK)
    return nullptr;
  return out;
}

uint32_t child_count(HELEMENT he)
{
  uint32_t n = 0;
  if (load_ui_kit()->SciterGetChildrenCount(he, &n) != UIKIT_OK)
    return 0;
  return n;
}

// Turns the kit's CURRENT state on or off for one element; a null element, such as a missing
// child, is ignored.
void set_current(HELEMENT he, bool on)
{
  if (he)
    load_ui_kit()->SciterSetElementState(he, on ? UIKIT_STATE_CURRENT : 0, on ? 0 : UIKIT_STATE_CURRENT, 1);
}
}  // namespace

BehaviorFactory::BehaviorFactory(const char *factoryName) : name(factoryName), next(factory_head) { factory_head = this; }

BehaviorFactory *behavior_factories() { return factory_head; }

// Compares names exactly with strcmp. When two factories share a name, the one registered last is
// found first.
BehaviorFactory *find_behavior_factory(const char *name)
{
  if (!name)
    return nullptr;
  for (BehaviorFactory *f = factory_head; f; f = f->next)
    if (strcmp(f->name, name) == 0)
      return f;
  return nullptr;
}

ExtHref &ext_href_behavior() { return ext_href_object; }
Carousel &carousel_behavior() { return carousel_object; }

bool is_openable_link(const std::string &url)
{
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7F)
      return false;
  size_t colon = url.find("://");
  if (colon == std::string::npos)
    return false;
  std::string scheme = url.substr(0, colon);
  if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)
    return false;
  return url.size() > colon + 3;  // a host follows
}

bool ExtHref::handleMouse(HELEMENT he, UiKitMouseParams &params)
{
  const UiKitApi *kit = load_ui_kit();
  // Every path after a successful use reaches Sciter_UnuseElement below, so the element is
  // released once for each use.
  if (kit->Sciter_UseElement(he) != UIKIT_OK)
    return false;
  bool handled = false;
  // The press marks the element CURRENT; a release acts only while that mark is still there, so a
  // press that starts elsewhere and is released here opens nothing.
  if (params.cmd == UIKIT_MOUSE_DOWN && params.buttonState == UIKIT_MAIN_MOUSE_BUTTON)
  {
    kit->SciterSetElementState(he, UIKIT_STATE_CURRENT, 0, 1);
    handled = true;
  }
  else if (params.cmd == UIKIT_MOUSE_UP)
  {
    uint32_t state = 0;
    if (kit->SciterGetElementState(he, &state) == UIKIT_OK && (state & UIKIT_STATE_CURRENT))
    {
      kit->SciterSetElementState(he, 0, UIKIT_STATE_CURRENT, 1);
      std::u16string href;
      if (kit->SciterGetAttributeByNameCB(he, "href", receive_utf16, &href) == UIKIT_OK && !href.empty())
      {
        std::string url = vy_ucs2_to_utf8(href);
        // Only web links leave the launcher: a page (or text put into it) can name no local
        // program, file or other scheme for the system to open.
        if (is_openable_link(url))
          window_host_services().openUrl(url.c_str());
        else
          debug("Link %s not opened", url.c_str());
      }
    }
  }
  kit->Sciter_UnuseElement(he);
  return handled;
}

// The carousel keeps only the latest attached element, and handleTimer ignores ticks for any other
// element. It restarts from the first child and arms a repeating timer of PERIOD_MS.
void Carousel::attached(HELEMENT he)
{
  element = he;
  index = 0;
  load_ui_kit()->SciterSetTimer(he, PERIOD_MS, TIMER_ID);
  if (child_count(he) > 0)
    set_current(child(he, 0), true);
}

// A second call before the next tick overwrites the first, so only the newest slides are shown.
void Carousel::setContent(const char *html)
{
  // Slides come from outside (the service's news): they enter the page as checked markup.
  if (html)
    pending = sanitize_html_fragment(html);
}

bool Carousel::handleTimer(HELEMENT he, UiKitTimerParams &params)
{
  if (he != element || params.timerId != TIMER_ID)
    return true;
  const UiKitApi *kit = load_ui_kit();
  // This step finishes an earlier replacement: the slide that was kept at position 0 is removed,
  // and the index is decremented so it still points at the same new slide.
  if (dropFirst)
  {
    if (HELEMENT first = child(he, 0))
    {
      kit->SciterDetachElement(first);
      --index;
    }
    dropFirst = false;
  }
  uint32_t n = child_count(he);
  if (!pending.empty())
  {
    HELEMENT current = nullptr, next = nullptr;
    if (n > 0)
    {
      current = child(he, index);
      // The loop counts down because detaching a child shifts the ones after it; it removes every
      // child except the one currently shown. Example: with slides A, B, C showing B and pending
      // P, Q, C and then A go, P and Q are appended to give B, P, Q, and P becomes current at
      // index 1.
      for (uint32_t i = n; i-- > 0;)
      {
        HELEMENT c = child(he, i);
        if (c && c != current)
          kit->SciterDetachElement(c);
      }
      // The old current slide stays on screen until the next tick drops it (dropFirst), so the
      // switch never passes through an empty container.
      insert_outside_html(he, pending, UIKIT_SIH_APPEND_AFTER_LAST);
      next = child(he, 1);
      index = 1;
      dropFirst = true;
    }
    else
    {
      insert_outside_html(he, pending, UIKIT_SIH_REPLACE_CONTENT);
      next = child(he, 0);
      index = 0;
    }
    pending.clear();
    set_current(current, false);
    set_current(next, true);
    return true;
  }
  if (n == 0)
    return true;
  // The index wraps to 0 after the last child. With one child, current and next are the same
  // element, so nothing is toggled.
  uint32_t nextIndex = index + 1 < n ? index + 1 : 0;
  HELEMENT current = child(he, index), next = child(he, nextIndex);
  if (current == next)
    return true;
  index = nextIndex;
  set_current(current, false);
  set_current(next, true);
  return true;
}
