// Loads the UI kit library the way a host does (dlopen, then the exported entries) and gives
// the tests a window with helpers around the function table.
#pragma once

#include "platform/uikit/uiKitApi.h"
#include "platform/uikit/uiKitDriver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

namespace uikit_test
{
struct Kit
{
  const UiKitApi *api = nullptr;
  const UiKitDriverApi *driver = nullptr;

  static const Kit &get()
  {
    // The library is opened and its entry points resolved once per process, on first use, and
    // later calls return the same pair. If dlopen or either lookup fails, the matching pointer
    // stays null and SetUp reports it, with dlerror() for the library.
    static Kit kit = [] {
      Kit k;
      void *lib = dlopen(UIKIT_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
      if (!lib)
        return k;
      auto entry = reinterpret_cast<UiKitApiEntry>(dlsym(lib, UIKIT_ENTRY_NAME));
      auto driverEntry = reinterpret_cast<UiKitDriverEntry>(dlsym(lib, UIKIT_DRIVER_ENTRY_NAME));
      k.api = entry ? entry() : nullptr;
      k.driver = driverEntry ? driverEntry() : nullptr;
      return k;
    }();
    return kit;
  }
};

// Each byte becomes one UTF-16 unit with no UTF-8 decoding, so a byte such as 0xE9 becomes U+00E9.
inline std::u16string u16(const std::string &s)
{
  std::u16string out;
  for (unsigned char c : s)
    out.push_back(char16_t(c));  // tests use ASCII texts
  return out;
}

// Any unit at or above 0x80 becomes '?', so u"é" with n = 1 yields "?".
inline std::string u8(const char16_t *s, uint32_t n)
{
  std::string out;
  for (uint32_t i = 0; i < n; ++i)
    out.push_back(s[i] < 0x80 ? char(s[i]) : '?');
  return out;
}

// Has the signature of the kit's text callbacks; param must point to a std::string, which is
// overwritten only if the kit calls back.
inline void receiveText(const char16_t *s, uint32_t n, void *param) { *static_cast<std::string *>(param) = u8(s, n); }

// A window with a host callback that answers resource requests from a map of URL -> bytes
// (synchronously, unless the URL is listed as answered later) and records behaviour requests.
class KitWindow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const Kit &kit = Kit::get();
    ASSERT_NE(kit.api, nullptr) << dlerror();
    ASSERT_NE(kit.driver, nullptr);
    api = kit.api;
    drv = kit.driver;
    UiKitRect frame{0, 0, 640, 480};
    hwnd = api->SciterCreateWindow(UIKIT_SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Installed before any page loads, so the first load's resource and behavior requests already
    // reach the maps below.
    api->SciterSetCallback(hwnd, &KitWindow::hostCallback, this);
  }
  void TearDown() override
  {
    // SetUp may stop at an ASSERT before a window exists, hence the null check.
    if (hwnd)
      drv->destroyWindow(hwnd);
  }

  bool load(const std::string &html)
  {
    return api->SciterLoadHtml(hwnd, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), nullptr);
  }

  HELEMENT root()
  {
    HELEMENT r = nullptr;
    EXPECT_EQ(api->SciterGetRootElement(hwnd, &r), UIKIT_OK);
    return r;
  }

  // The id is pasted into the attribute selector as it is. found keeps whichever element the
  // callback saw last, and the callback returns 1, unlike the 0 that ids() returns to collect
  // every match.
  HELEMENT byId(const std::string &id)
  {
    HELEMENT found = nullptr;
    std::string sel = "[id='" + id + "']";
    api->SciterSelectElements(root(), sel.c_str(),
      [](HELEMENT he, void *p) -> int32_t {
        *static_cast<HELEMENT *>(p) = he;
        return 1;
      },
      &found);
    return found;
  }

  std::vector<std::string> ids(HELEMENT scope, const char *selector, int32_t *result = nullptr)
  {
    std::vector<std::string> out;
    struct Ctx
    {
      const UiKitApi *api;
      std::vector<std::string> *out;
    } ctx{api, &out};
    int32_t r = api->SciterSelectElements(scope, selector,
      [](HELEMENT he, void *p) -> int32_t {
        auto *c = static_cast<Ctx *>(p);
        std::string id;
        // An element with no id leaves id empty, so it still takes a slot in the result.
        c->api->SciterGetAttributeByNameCB(he, "id", receiveText, &id);
        c->out->push_back(id);
        return 0;
      },
      &ctx);
    if (result)
      *result = r;
    return out;
  }

  std::string attr(HELEMENT he, const char *name)
  {
    std::string v = "<none>";
    api->SciterGetAttributeByNameCB(he, name, receiveText, &v);
    return v;
  }

  std::string style(HELEMENT he, const char *name)
  {
    std::string v;
    api->SciterGetStyleAttributeCB(he, name, receiveText, &v);
    return v;
  }

  // param is the KitWindow given to SciterSetCallback. Each requested URL is first narrowed to
  // chars and recorded in asked. A URL in later returns OK without data, for the test to deliver
  // itself. A URL in files is answered at once through SciterDataReady, and any other URL is
  // discarded. Behavior requests are recorded, and only named ones are filled in and return 1.
  static uint32_t hostCallback(UiKitNotification *n, void *param)
  {
    auto *self = static_cast<KitWindow *>(param);
    if (n->code == UIKIT_SC_LOAD_DATA)
    {
      auto *rec = reinterpret_cast<UiKitLoadData *>(n);
      std::string url;
      for (const char16_t *c = rec->uri; *c; ++c)
        url.push_back(char(*c));
      self->asked.push_back(url);
      if (self->later.count(url))
        return UIKIT_LOAD_OK;
      auto it = self->files.find(url);
      if (it == self->files.end())
        return UIKIT_LOAD_DISCARD;
      self->api->SciterDataReady(n->hwnd, rec->uri, reinterpret_cast<const uint8_t *>(it->second.data()),
        uint32_t(it->second.size()));
      return UIKIT_LOAD_OK;
    }
    if (n->code == UIKIT_SC_ATTACH_BEHAVIOR)
    {
      auto *rec = reinterpret_cast<UiKitAttachBehavior *>(n);
      self->behaviorsAsked.push_back(rec->behaviorName);
      auto it = self->behaviors.find(rec->behaviorName);
      if (it == self->behaviors.end())
        return 0;
      rec->elementProc = it->second.first;
      rec->elementTag = it->second.second;
      return 1;
    }
    return 0;
  }

  const UiKitApi *api = nullptr;
  const UiKitDriverApi *drv = nullptr;
  HWINDOW hwnd = nullptr;
  std::map<std::string, std::string> files;
  // Only the presence of a key matters; the bool is never read.
  std::map<std::string, bool> later;  // URLs answered by the test itself, later
  std::vector<std::string> asked;
  std::vector<std::string> behaviorsAsked;
  std::map<std::string, std::pair<UiKitElementEventProc, void *>> behaviors;
};
}  // namespace uikit_test
