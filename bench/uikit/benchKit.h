// The UI kit in a benchmark: a page with the files it asks for, the demo launcher's page (with
// its style sheet and images), and a kit window that answers the page's requests from those
// files, loads the page and lays it out.
#pragma once

#include "platform/uikit/uiKitApi.h"
#include "platform/uikit/uiKitDriver.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

extern "C" const UiKitApi *SciterAPI();
extern "C" const UiKitDriverApi *UiKitDriverAPI();

namespace bench_kit
{
struct Page
{
  std::string html;
  std::map<std::string, std::string> files;
};

inline std::string readFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline const Page &demoPage()
{
  static Page p = [] {
    Page out;
    std::string dir = VELKRIN_DEMO_DIR;
    out.html = readFile(dir + "/main.html");
    for (const char *name : {"main.css", "images/logo.svg", "images/banner.svg"})
      out.files[name] = readFile(dir + "/" + name);
    return out;
  }();
  return p;
}

struct Kit
{
  const UiKitApi *api = SciterAPI();
  const UiKitDriverApi *drv = UiKitDriverAPI();
  HWINDOW w = nullptr;
  const Page *page = nullptr;

  explicit Kit(const Page &p) : page(&p)
  {
    UiKitRect r{0, 0, 800, 600};
    w = api->SciterCreateWindow(UIKIT_SW_TITLEBAR, &r, nullptr, nullptr, nullptr);
    api->SciterSetCallback(w, &Kit::host, this);
  }
  ~Kit() { drv->destroyWindow(w); }

  static uint32_t host(UiKitNotification *n, void *param)
  {
    auto *self = static_cast<Kit *>(param);
    if (n->code != UIKIT_SC_LOAD_DATA)
      return 0;
    auto *rec = reinterpret_cast<UiKitLoadData *>(n);
    std::string url;
    for (const char16_t *c = rec->uri; *c; ++c)
      url.push_back(char(*c));
    auto it = self->page->files.find(url);
    if (it == self->page->files.end())
      return UIKIT_LOAD_DISCARD;
    self->api->SciterDataReady(n->hwnd, rec->uri, reinterpret_cast<const uint8_t *>(it->second.data()),
      uint32_t(it->second.size()));
    return UIKIT_LOAD_OK;
  }

  void load()
  {
    api->SciterLoadHtml(w, reinterpret_cast<const uint8_t *>(page->html.data()), uint32_t(page->html.size()), nullptr);
  }
  uint32_t layout()
  {
    uint32_t width = api->SciterGetMinWidth(w);
    return width + api->SciterGetMinHeight(w, width);
  }
};
}  // namespace bench_kit
