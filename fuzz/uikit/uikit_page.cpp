// A page, an HTML fragment and a selector from one input (separated by NUL bytes): the page
// loads (every resource it asks for, style sheets and images alike, is answered with the
// fragment's bytes), is laid out, the selector walks it, the fragment goes in with the
// placement the last byte picks, and the page still lays out, selects, serializes and reloads
// from its own text.
#include "platform/uikit/uiKitApi.h"
#include "platform/uikit/uiKitDriver.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" const UiKitApi *SciterAPI();
extern "C" const UiKitDriverApi *UiKitDriverAPI();

namespace
{
const UiKitApi *api = SciterAPI();

struct Host
{
  std::string bytes;
  int answered = 0;
};

uint32_t answerEverything(UiKitNotification *n, void *param)
{
  auto *host = static_cast<Host *>(param);
  if (n->code != UIKIT_SC_LOAD_DATA || ++host->answered > 64)
    return n->code == UIKIT_SC_LOAD_DATA ? UIKIT_LOAD_DISCARD : 0;
  auto *rec = reinterpret_cast<UiKitLoadData *>(n);
  api->SciterDataReady(n->hwnd, rec->uri, reinterpret_cast<const uint8_t *>(host->bytes.data()),
    uint32_t(host->bytes.size()));
  return UIKIT_LOAD_OK;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const UiKitDriverApi *drv = UiKitDriverAPI();
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t a = input.find('\0');
  size_t b = a == std::string::npos ? std::string::npos : input.find('\0', a + 1);
  std::string page = input.substr(0, a);
  std::string fragment = a == std::string::npos ? std::string() : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  std::string selector = b == std::string::npos ? std::string("div p, #a > .b, [x='y'], :checked") : input.substr(b + 1);
  uint32_t where = size ? data[size - 1] % 6 : 0;

  UiKitRect frame{0, 0, 100, 100};
  HWINDOW w = api->SciterCreateWindow(UIKIT_SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  Host host{fragment};
  api->SciterSetCallback(w, answerEverything, &host);
  api->SciterLoadHtml(w, reinterpret_cast<const uint8_t *>(page.data()), uint32_t(page.size()), nullptr);
  api->SciterGetMinHeight(w, api->SciterGetMinWidth(w));
  HELEMENT root = nullptr;
  api->SciterGetRootElement(w, &root);
  struct Found
  {
    HELEMENT first = nullptr;
    size_t count = 0;
  } found;
  api->SciterSelectElements(root, selector.c_str(),
    [](HELEMENT he, void *p) -> int32_t {
      auto *f = static_cast<Found *>(p);
      if (!f->first)
        f->first = he;
      return ++f->count > 1000;
    },
    &found);
  HELEMENT target = found.first;
  if (!target)
    api->SciterGetNthChild(root, 1, &target);
  if (target)
    api->SciterSetElementHtml(target, reinterpret_cast<const uint8_t *>(fragment.data()), uint32_t(fragment.size()),
      where);
  api->SciterGetMinHeight(w, api->SciterGetMinWidth(w));
  drv->count(w, "*");
  drv->count(w, selector.c_str());
  if (const char *html = drv->outerHtml(w, "html"))
  {
    std::string again(html);
    api->SciterLoadHtml(w, reinterpret_cast<const uint8_t *>(again.data()), uint32_t(again.size()), nullptr);
  }
  drv->destroyWindow(w);
  return 0;
}
