// The page's native behaviours, asked for by name by the UI kit when a page element names
// one: "ext_href" opens the element's link (http and https only) with the system's handler
// outside the launcher window; "carousel" shows the children of a container one at a time,
// moving on every 15 seconds, and takes in new slides sent by the scripts.
#pragma once

#include "launcher/shell/kitEventHandler.h"

#include <string>

// A named behaviour factory; every factory adds itself at the head of the process-wide list
// while the process starts.
class BehaviorFactory
{
public:
  explicit BehaviorFactory(const char *name);
  virtual ~BehaviorFactory() = default;
  // The handler for an element, or null.
  virtual KitEventHandler *create(HELEMENT he) = 0;

  const char *name;
  BehaviorFactory *next;
};

// The newest registered factory (the head of the list).
BehaviorFactory *behavior_factories();
// The factory of that name (exact comparison, newest first), or null.
BehaviorFactory *find_behavior_factory(const char *name);

class ExtHref final : public KitEventHandler, public BehaviorFactory
{
public:
  ExtHref() : BehaviorFactory("ext_href") {}
  KitEventHandler *create(HELEMENT) override { return this; }
  bool subscription(HELEMENT, uint32_t &groups) override
  {
    groups = UIKIT_HANDLE_MOUSE;
    return true;
  }
  bool handleMouse(HELEMENT he, UiKitMouseParams &params) override;
};

class Carousel final : public KitEventHandler, public BehaviorFactory
{
public:
  static constexpr uintptr_t TIMER_ID = 100;
  static constexpr uint32_t PERIOD_MS = 15000;

  Carousel() : BehaviorFactory("carousel") {}
  KitEventHandler *create(HELEMENT) override { return this; }
  bool subscription(HELEMENT, uint32_t &groups) override
  {
    groups = UIKIT_HANDLE_TIMER;
    return true;
  }
  void attached(HELEMENT he) override;
  bool handleTimer(HELEMENT he, UiKitTimerParams &params) override;

  // Replaces the pending slides (UTF-8 HTML, without its active parts: see htmlSanitizer.h);
  // null is ignored. Shown at the next tick.
  void setContent(const char *html);

  HELEMENT element = nullptr;
  uint32_t index = 0;
  bool dropFirst = false;
  std::string pending;
};

ExtHref &ext_href_behavior();
Carousel &carousel_behavior();

// Whether a link may be opened outside the launcher: an http or https URL without blanks or
// control characters.
bool is_openable_link(const std::string &url);
