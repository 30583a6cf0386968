/*
 * Runs the launcher's single main window: create makes the kit window once, and loadSkin loads the
 * localized page and registers hostCallback so that the kit's behaviour and resource requests come
 * back to this object. loadResource answers each resource request either from the mount table at
 * once or, for a permitted http(s) URL, by starting an asynchronous transfer whose data onData
 * hands to the kit. The window object and the kit handle are kept in process-wide atomics, so
 * app_window and get_ui_window read them without a lock. requestMutex guards the running-request
 * list, the in-flight count and the closing flag; the destructor uses all three to cancel every
 * transfer and wait for it to end before the object goes.
 */
#include "launcher/shell/appWindow.h"

#include "launcher/script_api/localizedText.h"
#include "launcher/script_api/scriptMachine.h"
#include "launcher/shell/pageBehaviours.h"
#include "launcher/shell/pageEvents.h"
#include "launcher/shell/uiKitLoader.h"
#include "launcher/shell/windowHostServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/base/vyStrings.h"

#include <strings.h>

#include <cstring>

#include <atomic>

namespace
{
// Set by the constructor; the destructor clears it only while it still points to that same object.
std::atomic<AppWindow *> the_window{nullptr};
// Null until create succeeds and again after the window object is destroyed.
std::atomic<HWINDOW> ui_window{nullptr};

bool starts_with_nocase(const std::u16string &text, const char *prefix)
{
  size_t n = strlen(prefix);
  if (text.size() < n)
    return false;
  for (size_t i = 0; i < n; ++i)
  {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z')
      c = char16_t(c - u'A' + u'a');
    if (c != char16_t(prefix[i]))
      return false;
  }
  return true;
}

bool is_loopback_host(const std::string &host)
{
  if (host == "localhost" || host == "[::1]")
    return true;
  // 127.0.0.0/8 written as a dotted address.
  if (host.compare(0, 4, "127.") != 0)
    return false;
  int dots = 0;
  for (char c : host)
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  return dots == 3;
}
}  // namespace

AppWindow *app_window() { return the_window.load(); }

HWINDOW get_ui_window() { return ui_window.load(); }

AppWindow::AppWindow(MountedResources &table) : resources(table) { the_window.store(this); }

AppWindow::~AppWindow()
{
  // Requests still running report to this object: stop them and wait until each has ended.
  {
    std::unique_lock<std::mutex> lock(requestMutex);
    // Set under the lock: from here on, onStart refuses transfers and loadResource discards new
    // network resources.
    closing = true;
    // The list is copied and the lock dropped before cancelling, so an onFinish reached through a
    // cancel can take requestMutex without waiting on this thread.
    std::vector<VyHttp::Handle> running = requests;
    lock.unlock();
    for (VyHttp::Handle h : running)
      VyHttp::instance()->cancelRequest(h);
    lock.lock();
    // onFinish counts inFlight down and notifies; the wait ends only when every counted transfer
    // has finished.
    requestDone.wait(lock, [this] { return inFlight == 0; });
  }
  AppWindow *self = this;
  // Cleared only when it still names this window, so a newer window's registration is left in
  // place.
  the_window.compare_exchange_strong(self, nullptr);
  ui_window.store(nullptr);
}

// Each host is lowercased to match the lowercased host that networkUrlAllowed compares; the hosts
// are added to any already set.
void AppWindow::setNetworkHosts(std::set<std::string> hosts)
{
  for (std::string h : hosts)
  {
    for (char &c : h)
      c = char(tolower(static_cast<unsigned char>(c)));
    networkHosts.insert(h);
  }
}

bool AppWindow::networkUrlAllowed(const std::string &url) const
{
  size_t sep = url.find("://");
  if (sep == std::string::npos)
    return false;
  std::string scheme = url.substr(0, sep);
  bool https = strcasecmp(scheme.c_str(), "https") == 0;
  bool http = strcasecmp(scheme.c_str(), "http") == 0;
  if (!https && !http)
    return false;
  // The authority ends at the first '/', '?' or '#' after the scheme, or at the end of the URL.
  size_t start = sep + 3, end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // A user part or a backslash would let the transfer reach another host than the one read here.
  if (authority.empty() || authority.find_first_of("@\\") != std::string::npos)
    return false;
  // Any space, control character or DEL anywhere in the URL refuses it.
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7F)
      return false;
  std::string host = authority;
  // A bracketed IPv6 host keeps its brackets, so "[::1]" matches the loopback test. A '[' without
  // a ']' leaves an empty host, which matches neither test.
  if (host[0] == '[')
    host = host.substr(0, host.find(']') + 1);
  else
    host = host.substr(0, host.find(':'));
  for (char &c : host)
    c = char(tolower(static_cast<unsigned char>(c)));
  if (is_loopback_host(host))
    return true;
  // Plain http therefore reaches only loopback hosts; https must be from a listed host.
  return https && networkHosts.count(host) != 0;
}

bool AppWindow::create(int width, int height, const char *skinName)
{
  // A window that already exists is kept, and the page is not loaded again.
  if (ui_window.load())
    return true;
  UiKitRect frame{0, 0, width, height};
  ui_window.store(load_ui_kit()->SciterCreateWindow(UIKIT_SW_TITLEBAR, &frame, nullptr, nullptr, nullptr));
  if (!ui_window.load())
  {
    // Nothing can be shown without a window; the start ends like one without a page.
    debug("Couldn't create window");
    return false;
  }
  // When the page fails to load, the kit window stays created and its handle stays stored.
  if (!loadSkin(skinName))
    return false;
  // The name is remembered only after a successful load; reload uses it.
  skin = skinName ? skinName : "";
  fit();
  return true;
}

bool AppWindow::loadSkin(const char *skinName)
{
  std::string name = skinName ? skinName : "";
  MountedStreamPtr file = resources.getFile(name.c_str());
  if (!file)
  {
    debug("Couldn't get skin file %s", name.c_str());
    return false;
  }
  // Every "@loc:" placeholder replaced by its translation; the loader reads the substitution's
  // result, which stays valid until the next substitution.
  std::unique_ptr<InPlaceMemLoadCB> page = make_localized_loader(*file, false);
  std::string_view text = localized_text_result();
  const UiKitApi *kit = load_ui_kit();
  HWINDOW hwnd = ui_window.load();
  // Registered before the load so that behaviour and resource requests made while the page loads
  // already reach hostCallback, with this window as its param.
  kit->SciterSetCallback(hwnd, &AppWindow::hostCallback, this);
  bool loaded = kit->SciterLoadHtml(hwnd, reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()), nullptr);
  // The loader is released only after the kit has read the substituted text.
  page.reset();
  if (loaded)
    debug("Loaded skin %s", name.c_str());
  else
  {
    // Nothing usable is on show; the caller treats the page as not loaded.
    debug("Couldn't load skin %s", name.c_str());
    return false;
  }
  // The event handler is attached only to a page that loaded.
  attachEventHandler();
  forget_focus_sink();
  return true;
}

void AppWindow::attachEventHandler()
{
  // Detached first: a kit that keeps handlers across page loads would otherwise deliver every
  // event twice and run its script function twice.
  detachEventHandler();
  load_ui_kit()->SciterWindowAttachEventHandler(ui_window.load(), &KitEventHandler::elementProc, &app_event_handler(),
    UIKIT_HANDLE_MOUSE | UIKIT_HANDLE_BEHAVIOR_EVENT);
}

void AppWindow::detachEventHandler()
{
  load_ui_kit()->SciterWindowDetachEventHandler(ui_window.load(), &KitEventHandler::elementProc, &app_event_handler());
}

// Centres the page on the screen, with the title bar added to the height: a 1920x1080 screen, an
// 800x600 page and a title of 30 give x=560, y=225 and a frame of 800x630.
void AppWindow::fit()
{
  WindowHostServices &svc = window_host_services();
  int w = 0, h = 0;
  svc.contentSize(w, h);
  debug("Window size %dx%d", w, h);
  const UiKitApi *kit = load_ui_kit();
  HWINDOW hwnd = ui_window.load();
  uint32_t minW = kit->SciterGetMinWidth(hwnd);
  uint32_t minH = kit->SciterGetMinHeight(hwnd, minW);
  debug("Sciter content size %ux%u", minW, minH);
  // Nothing moves when the reported content size already equals the page's minimum.
  if (int(minW) == w && int(minH) == h)
    return;
  int screenW = 0, screenH = 0;
  svc.screenSize(screenW, screenH);
  int title = svc.titleHeight();
  int x = (screenW - int(minW)) / 2;
  int y = (screenH - int(minH) - title) / 2;
  svc.setFrame(x, y, int(minW), int(minH) + title);
  debug("Reposition window to %dx%d", x, y);
}

// Returns true whatever loadSkin reports, and the scripts restart in both modes.
bool AppWindow::reload(bool fitOnly)
{
  debug("Reloading...");
  window_host_services().remountResources();
  if (fitOnly)
    fit();
  else
    loadSkin(skin.c_str());
  restart_script_machine();
  debug("Reload complete");
  return true;
}

// Static, because the kit calls it through a plain function pointer; param is the window given to
// SciterSetCallback. Any notification code not handled here returns 0.
uint32_t AppWindow::hostCallback(UiKitNotification *pns, void *param)
{
  if (!pns)
    return 0;
  if (pns->code == UIKIT_SC_ATTACH_BEHAVIOR)
  {
    auto *rec = reinterpret_cast<UiKitAttachBehavior *>(pns);
    BehaviorFactory *factory = find_behavior_factory(rec->behaviorName);
    if (!factory)
      return 0;
    // The handler found by behaviour name becomes the element's tag, and elementProc dispatches to
    // it; 0 is returned for an unknown name or a failed create.
    KitEventHandler *handler = factory->create(rec->element);
    if (!handler)
      return 0;
    rec->elementTag = handler;
    rec->elementProc = &KitEventHandler::elementProc;
    return 1;
  }
  if (pns->code == UIKIT_SC_LOAD_DATA)
  {
    auto *rec = reinterpret_cast<UiKitLoadData *>(pns);
    auto *self = static_cast<AppWindow *>(param);
    // Without a window object, the resource is discarded.
    return self ? self->loadResource(rec->hwnd, rec->uri) : UIKIT_LOAD_DISCARD;
  }
  return 0;
}

uint32_t AppWindow::loadResource(HWINDOW hwnd, const char16_t *uri)
{
  std::u16string url = uri ? std::u16string(uri) : std::u16string();
  std::u16string rest = url;
  if (!url.empty())
  {
    // "sciter:" URLs are reported as loaded, and no data is supplied here.
    if (starts_with_nocase(url, "sciter:"))
      return UIKIT_LOAD_OK;
    if (starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://"))
    {
      std::string text = vy_ucs2_to_utf8(url);
      if (!networkUrlAllowed(text))
      {
        debug("Resource %s refused", text.c_str());
        return UIKIT_LOAD_DISCARD;
      }
      window_host_services().setupCaForUrl(text.c_str());
      std::unique_lock<std::mutex> lock(requestMutex);
      if (closing)
        return UIKIT_LOAD_DISCARD;
      // Counted while the lock is held and before the transfer starts, so the destructor's wait
      // already covers a transfer whose onFinish runs inside asyncGet.
      ++inFlight;
      lock.unlock();
      VyHttp::Handle h = VyHttp::instance()->asyncGet(text, this);
      lock.lock();
      if (!h)
        return UIKIT_LOAD_DISCARD;  // onFinish has already run and counted the request down
      // Recorded so that the destructor can cancel it.
      requests.push_back(h);
      return UIKIT_LOAD_OK;
    }
    if (starts_with_nocase(url, "file://"))
    {
      rest = url.substr(7);
      if (!rest.empty() && rest[0] == u'/')
        rest.erase(0, 1);
    }
  }
  VyPath path(vy_ucs2_to_utf8(rest));
  MountedStreamPtr file = resources.findFile(path);
  if (!file)
  {
    debug("Resource %s not found", path.c_str());
    return UIKIT_LOAD_DISCARD;
  }
  const std::vector<char> &bytes = *file->sharedBytes();
  load_ui_kit()->SciterDataReady(hwnd, uri, reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size()));
  return UIKIT_LOAD_OK;
}

size_t AppWindow::pendingRequests()
{
  std::lock_guard<std::mutex> lock(requestMutex);
  return inFlight;
}

bool AppWindow::onStart(const std::string &)
{
  std::lock_guard<std::mutex> lock(requestMutex);
  return !closing;
}

void AppWindow::onData(const std::string &url, const std::vector<uint8_t> &data)
{
  // Data that arrives after the kit handle is cleared is dropped.
  HWINDOW hwnd = ui_window.load();
  if (!hwnd)
    return;
  // The UTF-8 URL is turned back into UTF-16 as the key under which the kit asked for the
  // resource.
  std::u16string wide = vy_utf8_to_ucs2(url);
  load_ui_kit()->SciterDataReady(hwnd, wide.c_str(), data.data(), uint32_t(data.size()));
}

void AppWindow::onFinish(const std::string &)
{
  std::lock_guard<std::mutex> lock(requestMutex);
  // The count never drops below zero.
  if (inFlight > 0)
    --inFlight;
  // The request's handle is forgotten once no request of this window runs any more; until
  // then a cancel of an ended request is refused by the manager.
  if (inFlight == 0)
    requests.clear();
  requestDone.notify_all();
}
