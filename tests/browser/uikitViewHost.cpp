// The host side of the live-view browser test: loads a page into the UI kit, serves its
// resources, starts the view and prints its URL, then runs the kit's loop until standard input
// closes. Once a browser is connected it changes the status text; the page's button, check box
// and edit run "script functions" that write into #result and report on standard output. Each
// line "tick" on standard input changes the page's #ticker text ("tick <n>", reported as
// "ticked <n>"); the line "clobber" puts elements named like the document's own members into
// the page (reported as "clobbered"). The page shows its second slide as the current one.
#include "platform/uikit/uiKitApi.h"
#include "platform/uikit/uiKitDriver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Both tables are filled in main from the library's two entry points before any other function
// here runs; byId, setText, the handlers and the main loop all read them through these pointers.
const UiKitApi *api;
const UiKitDriverApi *drv;
// The single window of the run; byId searches from its root element, so the window must exist
// before any element lookup.
HWINDOW hwnd;
// Counts Go clicks over the whole run, so #result reads "clicked 1", then "clicked 2", and so on,
// rather than restarting each time.
int clicks = 0;

// Handler names are attribute values: pageEvents reads onClick or onChange from the element and
// runFunction matches the text, so a name changed on only one side silently does nothing. The
// stylesheet hides both slides unless one carries the current state.
const char kPage[] = "<html><head><title>Kit page</title><link rel=stylesheet href=view.css></head><body>"
                     "<h1 id=status>Waiting</h1><img id=logo src=dot.png>"
                     "<div id=slides><div class=slide id=s1>one</div><div class=slide id=s2>two</div></div>"
                     "<p id=ticker>tick 0</p>"
                     "<button id=go onClick=onGo>Go</button><p id=result>none</p>"
                     "<label><input id=agree type=checkbox onChange=onAgree> agree</label>"
                     "<input id=name onChange=onName>"
                     "<select id=pick onChange=onPick><option value=a>A</option><option value=b>B</option></select>"
                     "<div id=named></div></body></html>";
// Inserted as the content of #named when standard input sends "clobber"; each element's name
// attribute matches a member name of the page's document or of a form.
const char kNamed[] = "<img name=querySelector src=dot.png><img name=activeElement src=dot.png>"
                      "<img name=documentElement src=dot.png><form name=head><input name=attributes></form>"
                      "<form name=body></form>";
// The .slide:current rule works only together with the state set on s2 in main; without that call
// neither slide is displayed.
const char kCss[] = "#status { color: rgb(0, 128, 0) } #result { font-weight: bold } .slide { display: none } "
                    ".slide:current { display: block }";
// Served as dot.png by hostCallback; its length reaches SciterDataReady through sizeof, which
// gives the byte count only while this stays an array.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
  0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00,
  0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x68, 0x60, 0x00, 0x00, 0x01, 0x04, 0x00, 0x81, 0x70, 0xf6,
  0xc7, 0xa5, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string ascii(const char16_t *s, uint32_t n)
{
  std::string out;
  for (uint32_t i = 0; i < n; ++i)
    out.push_back(s[i] < 0x80 ? char(s[i]) : '?');
  return out;
}

// Attribute-read callback: param must point to a std::string, which is replaced, not appended to.
void receive(const char16_t *s, uint32_t n, void *param) { *static_cast<std::string *>(param) = ascii(s, n); }

// Uses an attribute selector rather than "#id". The callback keeps the element it is given and
// returns 1; found starts as nullptr, so an id with no match yields nullptr.
HELEMENT byId(const char *id)
{
  HELEMENT root = nullptr, found = nullptr;
  api->SciterGetRootElement(hwnd, &root);
  std::string sel = std::string("[id='") + id + "']";
  api->SciterSelectElements(root, sel.c_str(),
    [](HELEMENT he, void *p) -> int32_t {
      *static_cast<HELEMENT *>(p) = he;
      return 1;
    },
    &found);
  return found;
}

void setText(const char *id, const std::string &text)
{
  // Each byte is widened to one char16_t, so only ASCII text arrives unchanged; a multi-byte UTF-8
  // character would become several separate units.
  std::u16string t(text.begin(), text.end());
  api->SciterSetElementText(byId(id), t.c_str(), uint32_t(t.size()));
}

void report(const std::string &line)
{
  // Flushed after every line because standard output to a pipe is buffered, and the reader waits
  // for each line in turn.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// An unknown name does nothing and reports nothing. This includes the empty name left when the
// element has no such attribute.
void runFunction(const std::string &name, HELEMENT he)
{
  if (name == "onGo")
  {
    setText("result", "clicked " + std::to_string(++clicks));
    report("handler onGo");
  }
  else if (name == "onAgree")
  {
    uint32_t state = 0;
    // Read after the change event, so the checked bit already shows the new state: "agree=1" right
    // after ticking the box.
    api->SciterGetElementState(he, &state);
    setText("result", std::string("agree=") + ((state & UIKIT_STATE_CHECKED) ? "1" : "0"));
    report("handler onAgree");
  }
  else if (name == "onName" || name == "onPick")
  {
    UiKitValue v;
    api->ValueInit(&v);
    // Reads the current value of the edit or select. ValueStringData returns 0 when the value
    // holds a string; any other result gives "?". The text is copied out before ValueClear,
    // because chars points into v.
    api->SciterGetValue(he, &v);
    const char16_t *chars = nullptr;
    uint32_t n = 0;
    std::string text = api->ValueStringData(&v, &chars, &n) == 0 ? ascii(chars, n) : "?";
    api->ValueClear(&v);
    setText("result", (name == "onName" ? "name=" : "pick=") + text);
    report("handler " + name);
  }
}

// Only behavior events are handled. Returning 1 marks the event as taken and 0 leaves it to
// others. Clicks, check-box changes and edit changes read the attribute from he itself.
int32_t pageEvents(void *, HELEMENT he, uint32_t group, void *prms)
{
  if (group != UIKIT_HANDLE_BEHAVIOR_EVENT)
    return 0;
  auto *p = static_cast<UiKitBehaviorEventParams *>(prms);
  const char *attribute = nullptr;
  HELEMENT from = he;
  switch (p->cmd)
  {
    case UIKIT_BUTTON_CLICK: attribute = "onClick"; break;
    case UIKIT_BUTTON_STATE_CHANGED:
    case UIKIT_EDIT_VALUE_CHANGED: attribute = "onChange"; break;
    case UIKIT_SELECT_SELECTION_CHANGED:
      attribute = "onChange";
      // A selection change reads the onChange attribute from heTarget instead of he.
      from = p->heTarget;
      break;
    default: return 0;
  }
  std::string name;
  // When the attribute is missing, name stays empty and runFunction ignores it.
  api->SciterGetAttributeByNameCB(from, attribute, receive, &name);
  runFunction(name, from);
  return 1;
}

// Answers only load-data requests. The URI is narrowed unit by unit, with no '?' replacement, and
// compared with the two served names; every other resource is discarded.
uint32_t hostCallback(UiKitNotification *n, void *)
{
  if (n->code != UIKIT_SC_LOAD_DATA)
    return 0;
  auto *rec = reinterpret_cast<UiKitLoadData *>(n);
  std::string url;
  for (const char16_t *c = rec->uri; *c; ++c)
    url.push_back(char(*c));
  if (url == "view.css")
    api->SciterDataReady(n->hwnd, rec->uri, reinterpret_cast<const uint8_t *>(kCss), uint32_t(std::strlen(kCss)));
  else if (url == "dot.png")
  {
    // Answered from another thread, as an HTTP resource would be.
    std::u16string uri(rec->uri);
    HWINDOW w = n->hwnd;
    // The URI is copied into the lambda so the thread owns its text. join makes the callback
    // return only after the data has been handed over, so UIKIT_LOAD_OK follows the delivery.
    std::thread([w, uri] { api->SciterDataReady(w, uri.c_str(), kPng, sizeof kPng); }).join();
  }
  else
    return UIKIT_LOAD_DISCARD;
  return UIKIT_LOAD_OK;
}
}  // namespace

int main()
{
  void *lib = dlopen(UIKIT_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
  if (!lib)
  {
    std::fprintf(stderr, "cannot load the UI kit: %s\n", dlerror());
    return 1;
  }
  // Each entry point returns a function table; both are fetched before the window is created,
  // since every later step goes through them.
  api = reinterpret_cast<UiKitApiEntry>(dlsym(lib, UIKIT_ENTRY_NAME))();
  drv = reinterpret_cast<UiKitDriverEntry>(dlsym(lib, UIKIT_DRIVER_ENTRY_NAME))();
  UiKitRect frame{0, 0, 800, 600};
  hwnd = api->SciterCreateWindow(UIKIT_SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  // Set before SciterLoadHtml so the view.css and dot.png requests made while the page loads reach
  // hostCallback.
  api->SciterSetCallback(hwnd, hostCallback, nullptr);
  api->SciterLoadHtml(hwnd, reinterpret_cast<const uint8_t *>(kPage), uint32_t(std::strlen(kPage)), nullptr);
  api->SciterWindowAttachEventHandler(hwnd, pageEvents, nullptr, 0x101);
  // Fitted like the launcher's window: the view shows the page at this size.
  uint32_t width = api->SciterGetMinWidth(hwnd);
  uint32_t height = api->SciterGetMinHeight(hwnd, width);
  report("SIZE " + std::to_string(width) + "x" + std::to_string(height));
  // A null result means the live view could not start; otherwise the returned URL is printed for
  // whoever drives the test.
  const char *url = drv->viewStart(hwnd, 0);
  if (!url)
  {
    std::fprintf(stderr, "the live view did not start\n");
    return 1;
  }
  report(std::string("URL ") + url);

  // Marks s2 as current after the view has started, so .slide:current shows "two" and s1 stays
  // hidden.
  api->SciterSetElementState(byId("s2"), UIKIT_STATE_CURRENT, 0, 1);

  std::atomic<bool> done{false};
  std::atomic<int> ticksAsked{0};
  std::atomic<bool> clobberAsked{false};
  // The input thread reads standard input one byte at a time and touches only the atomics and
  // wake, so every UI call stays on the main thread. Each complete line wakes the loop, even one
  // that is not "tick" or "clobber". Text after the last newline is dropped. End of input or a
  // read error sets done and wakes the loop once more so it can exit.
  std::thread input([&] {
    std::string line;
    char c;
    while (read(0, &c, 1) == 1)
    {
      if (c != '\n')
      {
        line.push_back(c);
        continue;
      }
      if (line == "tick")
        ++ticksAsked;
      else if (line == "clobber")
        clobberAsked = true;
      drv->wake(hwnd);
      line.clear();
    }
    done = true;
    drv->wake(hwnd);
  });
  bool announced = false;
  int ticks = 0;
  // Each pass pumps with 1000 as its bound, or returns early when woken, then serves the pending
  // requests. Two "tick" lines seen before one pass produce "tick 1" and "tick 2" in that pass,
  // each pumped out and reported separately.
  while (!done)
  {
    drv->pump(hwnd, 1000);
    if (clobberAsked.exchange(false))
    {
      api->SciterSetElementHtml(byId("named"), reinterpret_cast<const uint8_t *>(kNamed), uint32_t(std::strlen(kNamed)),
        UIKIT_SIH_REPLACE_CONTENT);
      // A pump with 0 sends the new content to the browser before "clobbered" is printed.
      drv->pump(hwnd, 0);
      report("clobbered");
    }
    while (ticks < ticksAsked)
    {
      setText("ticker", "tick " + std::to_string(++ticks));
      drv->pump(hwnd, 0);  // the browser gets the change now
      report("ticked " + std::to_string(ticks));
    }
    // Checked on every pass, so the status changes once on the first pass after a browser
    // connects, and never again.
    if (!announced && drv->viewClients(hwnd) > 0)
    {
      announced = true;
      setText("status", "Ready from host");
      report("status set");
    }
  }
  // The input thread has already ended, since done is set only as its last steps; the view is
  // stopped before the window is destroyed.
  input.join();
  drv->viewStop(hwnd);
  drv->destroyWindow(hwnd);
  return 0;
}
