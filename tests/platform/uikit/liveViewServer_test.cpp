// The live view's server against clients that a browser never is: hostile WebSocket messages
// and frames, idle sockets and many WebSockets; its page, content policy, the page it sends
// (the head kept a head, the current state for style sheets) and its goodbye when it stops.
// A plain socket client drives it; the test's own thread is the kit's thread and pumps it.
#include "tests/platform/uikit/uiKitFixture.h"
#include "tests/support/webSocketClient.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace uikit_test;
using testsupport::SocketClient;

constexpr int kWaitMs = 20000;
// A generous bound for an answer that must not wait for an idle client's timeout.
constexpr int kPromptMs = 5000;

const char kPage[] = "<html><head><link rel=stylesheet href=view.css><style>.slide:current { color: red }</style>"
                     "</head><body><button id=go>Go</button><div id=slide class=slide>one</div></body></html>";

class LiveViewServer : public KitWindow
{
protected:
  void SetUp() override
  {
    KitWindow::SetUp();
    files["view.css"] = "#go { color: green } .slide { display: none } .slide:current { display: block } a::current {}";
    ASSERT_TRUE(load(kPage));
    api->SciterWindowAttachEventHandler(hwnd, &LiveViewServer::events, this, 0x101);
    const char *url = drv->viewStart(hwnd, 0);
    ASSERT_NE(url, nullptr);
    std::string u = url;
    port = atoi(u.c_str() + strlen("http://127.0.0.1:"));
    size_t slash = u.find('/', strlen("http://"));
    base = u.substr(slash, u.size() - slash - 1);  // "/<token>"
    host = "127.0.0.1:" + std::to_string(port);
    drv->pump(hwnd, 0);  // the first page
  }

  // Stops the view without waiting out the server's accept loop (it looks at the stop between
  // connections or every two seconds): a helper connects now and then while it stops.
  void TearDown() override
  {
    stopView();
    KitWindow::TearDown();
  }

  void stopView()
  {
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    std::thread knocker([&] {
      std::unique_lock<std::mutex> l(lock);
      while (!changed.wait_for(l, std::chrono::milliseconds(5), [&] { return stopped; }))
        SocketClient knock("127.0.0.1", port);
    });
    drv->viewStop(hwnd);
    {
      std::lock_guard<std::mutex> l(lock);
      stopped = true;
    }
    changed.notify_all();
    knocker.join();
  }

  static int32_t events(void *tag, HELEMENT, uint32_t group, void *prms)
  {
    auto *p = static_cast<UiKitBehaviorEventParams *>(prms);
    if (group == UIKIT_HANDLE_BEHAVIOR_EVENT && p->cmd == UIKIT_BUTTON_CLICK)
      ++static_cast<LiveViewServer *>(tag)->clicks;
    return 0;
  }

  std::function<void()> pumping()
  {
    return [this] { drv->pump(hwnd, 0); };
  }

  std::string get(const std::string &path, int waitMs = kWaitMs)
  {
    SocketClient c("127.0.0.1", port);
    EXPECT_TRUE(c.connected);
    c.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    return c.readUntil([](const std::string &) { return false; }, waitMs);
  }

  // A WebSocket of the view's own page, past its upgrade; null when refused.
  std::unique_ptr<SocketClient> openSocket(int waitMs = kWaitMs)
  {
    auto c = std::make_unique<SocketClient>("127.0.0.1", port);
    EXPECT_TRUE(c->connected);
    c->send(testsupport::upgradeRequest(base + "/ws", host, "http://" + host));
    const std::string &answer = c->readUntil(testsupport::hasHeader, waitMs);
    if (testsupport::httpStatus(answer) != 101)
      return nullptr;
    c->consume(answer.find("\r\n\r\n") + 4);
    return c;
  }

  // The next message of the given kind ("page", "bye") on a socket.
  std::string nextMessage(SocketClient &c, const std::string &kind)
  {
    std::string found;
    c.readUntil(
      [&](const std::string &) {
        testsupport::ServerFrame f;
        while (found.empty() && testsupport::serverFrame(c.got(), f))
        {
          c.consume(f.size);
          if (f.payload.find("\"t\":\"" + kind + "\"") != std::string::npos)
            found = f.payload;
        }
        return !found.empty();
      },
      kWaitMs, pumping());
    return found;
  }

  // The node id of the element with this id attribute, from a page message.
  static std::string uidIn(const std::string &page, const std::string &id)
  {
    size_t at = page.find("id=\\\"" + id + "\\\"");
    size_t uid = page.find("data-uk=\\\"", at);
    if (at == std::string::npos || uid == std::string::npos)
      return "0";
    uid += strlen("data-uk=\\\"");
    return page.substr(uid, page.find('\\', uid) - uid);
  }

  // Clicks the button through the socket and waits until the kit took the click.
  bool clickGoes(SocketClient &c, const std::string &uid, int waitMs = kWaitMs)
  {
    int before = clicks;
    c.send(testsupport::clientFrame("{\"t\":\"click\",\"id\":" + uid + "}"));
    c.readUntil([&](const std::string &) { return clicks > before; }, waitMs, pumping());
    return clicks > before;
  }

  int port = 0;
  std::string base, host;
  int clicks = 0;
};

TEST_F(LiveViewServer, EveryMessageIsTakenOrIgnoredAndTheViewGoesOn)
{
  auto c = openSocket();
  ASSERT_TRUE(c);
  std::string page = nextMessage(*c, "page");
  const std::string go = uidIn(page, "go");
  ASSERT_NE(go, "0") << page;
  const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');
  const std::string nestedId = "{\"t\":\"click\",\"id\":" + std::string(180, '[') + go + std::string(180, ']') + "}";
  std::string nestedObject = go;
  for (int i = 0; i < 5000; ++i)
    nestedObject = "{\"a\":" + nestedObject + "}";
  const std::string hostile[] = {
    R"({"t":"click","id":-1})",
    R"({"t":"click","id":-9223372036854775808})",
    R"({"t":"click","id":18446744073709551616})",
    R"({"t":"click","id":1e300})",
    R"({"t":"click","id":-1e300})",
    R"({"t":"click","id":2.5})",
    R"({"t":"click","id":"1"})",
    R"({"t":"click","id":null})",
    R"({"t":"click","id":true})",
    R"({"t":"click","id":{}})",
    R"({"t":"click"})",
    R"({"t":["click"],"id":1})",
    R"({"t":"type","id":1,"value":5})",
    R"({"t":"select","id":1,"value":[]})",
    R"({"t":"type","id":1})",
    R"({"t":"nothing","id":1})",
    R"([{"t":"click","id":1}])",
    R"("click")",
    "null",
    "",
    "{",
    deepArray,
    nestedId,
    "{\"t\":\"click\",\"id\":" + nestedObject + "}",
    "{\"t\":\"type\",\"id\":1,\"value\":\"" + std::string(300 * 1024, 'x') + "\"}",
    // As long as a message may be: 1 MiB.
    "{\"t\":\"type\",\"id\":1,\"value\":\"" + std::string((1 << 20) - 30, 'x') + "\"}",
  };
  for (const std::string &m : hostile)
  {
    ASSERT_TRUE(c->send(testsupport::clientFrame(m))) << m.substr(0, 80);
    // A message is taken in order: the click behind it proves the view still answers.
    ASSERT_TRUE(clickGoes(*c, go)) << m.substr(0, 80);
  }
  EXPECT_FALSE(c->peerClosed);
}

// Frames that break the protocol end their connection, and nothing of them is taken: reserved
// bits name an extension nobody agreed to, a client must mask its frames, and a text message
// must be UTF-8.
TEST_F(LiveViewServer, FaultyFramesEndTheConnection)
{
  std::string go;
  {
    auto first = openSocket();
    ASSERT_TRUE(first);
    go = uidIn(nextMessage(*first, "page"), "go");
  }
  for (const testsupport::ClientBytes &f : testsupport::faultyFrames("{\"t\":\"click\",\"id\":" + go + "}"))
  {
    auto c = openSocket();
    ASSERT_TRUE(c);
    nextMessage(*c, "page");
    int before = clicks;
    c->send(f.bytes);
    c->readUntil([](const std::string &) { return false; }, kWaitMs, pumping());
    EXPECT_TRUE(c->peerClosed) << f.what;
    EXPECT_EQ(clicks, before) << f.what;
  }
}

// A message longer than 1 MiB ends its connection as soon as a frame header declares it: the
// view neither waits for nor keeps its payload (a frame declaring 1,000 MB used to be held
// whole). A new connection works as before.
TEST_F(LiveViewServer, MessagesOverTheCapEndTheConnectionUnread)
{
  for (const testsupport::ClientBytes &o : testsupport::oversizedMessages(1 << 20))
  {
    auto c = openSocket();
    ASSERT_TRUE(c);
    nextMessage(*c, "page");
    c->send(o.bytes);  // the view may close before it took everything
    c->readUntil([](const std::string &) { return false; }, kPromptMs, pumping());
    EXPECT_TRUE(c->peerClosed) << o.what;
  }
  auto c = openSocket();
  ASSERT_TRUE(c);
  const std::string go = uidIn(nextMessage(*c, "page"), "go");
  EXPECT_TRUE(clickGoes(*c, go));
}

// Sockets that send nothing (a browser opens some ahead of need) and open WebSockets do not
// keep a new browser from the page and its WebSocket.
TEST_F(LiveViewServer, IdleConnectionsDoNotHoldTheViewBack)
{
  std::vector<std::unique_ptr<SocketClient>> idle;
  for (int i = 0; i < 40; ++i)
  {
    idle.push_back(std::make_unique<SocketClient>("127.0.0.1", port));
    ASSERT_TRUE(idle.back()->connected);
  }
  std::vector<std::unique_ptr<SocketClient>> tabs;
  for (int i = 0; i < 8; ++i)
  {
    tabs.push_back(openSocket(kPromptMs));
    ASSERT_TRUE(tabs.back()) << i;
  }
  const auto start = std::chrono::steady_clock::now();
  std::string page = get(base + "/", kPromptMs);
  EXPECT_EQ(testsupport::httpStatus(page), 200);
  auto c = openSocket(kPromptMs);
  ASSERT_TRUE(c);
  const std::string go = uidIn(nextMessage(*c, "page"), "go");
  EXPECT_TRUE(clickGoes(*c, go, kPromptMs));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kPromptMs));
}

// However many WebSockets a client opens, the view keeps a bounded number.
TEST_F(LiveViewServer, WebSocketsAreCapped)
{
  std::vector<std::unique_ptr<SocketClient>> open;
  bool refused = false;
  for (int i = 0; i < 40 && !refused; ++i)
  {
    auto c = openSocket();
    if (c)
      open.push_back(std::move(c));
    else
      refused = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_GE(open.size(), 16u);  // room for the tabs a person opens
  // Closing one makes room again.
  open.pop_back();
  std::unique_ptr<SocketClient> again;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!again && std::chrono::steady_clock::now() < end)
    again = openSocket();
  EXPECT_TRUE(again);
}

TEST_F(LiveViewServer, ThePageComesStyledWithItsPolicy)
{
  std::string answer = get(base + "/");
  ASSERT_EQ(testsupport::httpStatus(answer), 200) << answer;
  std::string csp = answer.substr(answer.find("Content-Security-Policy: "));
  csp = csp.substr(0, csp.find("\r\n"));
  for (const char *rule : {"default-src 'self'", "script-src 'nonce-", "object-src 'none'", "frame-src 'none'",
         "base-uri 'none'", "form-action 'none'"})
    EXPECT_NE(csp.find(rule), std::string::npos) << rule << " in " << csp;
  // The page itself is in the first answer, its style sheet in its head, the view's script
  // behind it: the browser paints it styled without waiting for the WebSocket.
  std::string body = testsupport::httpBody(answer);
  size_t sheet = body.find("<link rel=\"stylesheet\" href=\"r/view.css\"");
  size_t headEnd = body.find("</head>");
  size_t button = body.find("<button id=\"go\"");
  size_t script = body.find("<script");
  EXPECT_LT(sheet, headEnd) << body;
  EXPECT_LT(headEnd, button) << body;
  EXPECT_LT(button, script) << body;

  EXPECT_EQ(testsupport::httpStatus(get("/favicon.ico")), 204);
  // The kit's ":current" reaches the browser as the attribute the view sets.
  std::string css = testsupport::httpBody(get(base + "/r/view.css"));
  EXPECT_EQ(css, "#go { color: green } .slide { display: none } .slide[data-uk-current] { display: block } a::current {}");
}

TEST_F(LiveViewServer, ThePageKeepsItsHeadAndShowsTheCurrentState)
{
  // A host's focus element inserted as the root's first child, before the head.
  HELEMENT sink = nullptr;
  ASSERT_EQ(api->SciterCreateElement("input", nullptr, &sink), UIKIT_OK);
  ASSERT_EQ(api->SciterInsertElement(sink, root(), 0), UIKIT_OK);
  ASSERT_EQ(api->SciterSetElementState(byId("slide"), UIKIT_STATE_CURRENT, 0, 1), UIKIT_OK);
  drv->pump(hwnd, 0);
  auto c = openSocket();
  ASSERT_TRUE(c);
  std::string page = nextMessage(*c, "page");
  size_t head = page.find("<head");
  size_t headEnd = page.find("</head>");
  size_t body = page.find("<body");
  size_t input = page.find("<input");
  ASSERT_NE(input, std::string::npos) << page;
  EXPECT_LT(page.find("<html"), head) << page;
  EXPECT_EQ(page.find('<', page.find("<html") + 1), head) << page;  // nothing between the root and its head
  EXPECT_LT(headEnd, body) << page;
  EXPECT_LT(body, input) << page;
  EXPECT_LT(input, page.find("<button")) << page;
  EXPECT_NE(page.find(".slide[data-uk-current] { color: red }"), std::string::npos) << page;
  EXPECT_NE(page.find("class=\\\"slide\\\" data-uk-state=\\\"32\\\" data-uk-current=\\\"\\\""), std::string::npos)
    << page;
}

// The kit's own attributes reach the browser from the view alone: an element of the page that
// carries one (markup a host put in unchecked) goes without it, so that it passes neither for
// the view's own node, which no update of the page removes, nor for another node. A container
// of outside content paints nothing outside its box.
TEST_F(LiveViewServer, TheKitsAttributesComeOnlyFromTheView)
{
  ASSERT_TRUE(load("<html><body><div id=news data-uk-outside><p id=fake data-uk-own data-uk=1 data-uk-state=8 "
                   "data-UK-current class=n>news</p></div></body></html>"));
  drv->pump(hwnd, 0);
  auto c = openSocket();
  ASSERT_TRUE(c);
  std::string page = nextMessage(*c, "page");
  auto tag = [&](const std::string &start) {
    size_t at = page.find(start);
    return at == std::string::npos ? std::string() : page.substr(at, page.find('>', at) - at);
  };
  std::string fake = tag("<p id=\\\"fake\\\"");
  ASSERT_FALSE(fake.empty()) << page;
  EXPECT_EQ(fake.find("data-uk-"), std::string::npos) << fake;
  EXPECT_EQ(fake.find("data-uk="), fake.rfind("data-uk=")) << fake;
  EXPECT_NE(fake.find("class=\\\"n\\\""), std::string::npos) << fake;
  std::string news = tag("<div id=\\\"news\\\"");
  EXPECT_NE(news.find("style=\\\"contain:paint !important\\\""), std::string::npos) << news;
  EXPECT_NE(news.find("data-uk-outside"), std::string::npos) << news;
}

// A progress bar, a meter and a numeric input show the value the kit holds, not the one the
// page was loaded with; an element the kit holds no value for keeps the page's.
TEST_F(LiveViewServer, ThePageShowsTheValuesTheKitHolds)
{
  const std::string controls = "<progress id=bar max=100 value=0></progress><meter id=gauge value=0.25></meter>"
                               "<input type=range id=knob value=5><progress id=still max=10 value=3></progress>";
  ASSERT_EQ(api->SciterSetElementHtml(byId("slide"), reinterpret_cast<const uint8_t *>(controls.data()),
              uint32_t(controls.size()), 2),
    UIKIT_OK);
  const struct
  {
    const char *id;
    uint32_t type;
    double value;
    const char *shown;
  } held[] = {{"bar", UIKIT_T_INT, 67, "value=\\\"67\\\""}, {"gauge", UIKIT_T_FLOAT, 0.5, "value=\\\"0.5\\\""},
    {"knob", UIKIT_T_INT, 9, "value=\\\"9\\\""}};
  for (const auto &h : held)
  {
    UiKitValue v;
    api->ValueInit(&v);
    if (h.type == UIKIT_T_INT)
      api->ValueIntDataSet(&v, int32_t(h.value), h.type, 0);
    else
      api->ValueFloatDataSet(&v, h.value, h.type, 0);
    ASSERT_EQ(api->SciterSetValue(byId(h.id), &v), UIKIT_OK) << h.id;
  }
  drv->pump(hwnd, 0);
  auto c = openSocket();
  ASSERT_TRUE(c);
  const std::string page = nextMessage(*c, "page");
  for (const auto &h : held)
  {
    const size_t at = page.find("id=\\\"" + std::string(h.id) + "\\\"");
    ASSERT_NE(at, std::string::npos) << h.id << " in " << page;
    const std::string tag = page.substr(page.rfind('<', at), page.find('>', at) - page.rfind('<', at));
    EXPECT_NE(tag.find(h.shown), std::string::npos) << tag;
    EXPECT_EQ(tag.find("value=", tag.find("value=") + 1), std::string::npos) << "one value in " << tag;
  }
  EXPECT_NE(page.find("id=\\\"still\\\" max=\\\"10\\\" value=\\\"3\\\""), std::string::npos) << page;
}

TEST_F(LiveViewServer, StoppingTellsEveryBrowser)
{
  auto a = openSocket();
  auto b = openSocket();
  ASSERT_TRUE(a && b);
  nextMessage(*a, "page");
  nextMessage(*b, "page");
  stopView();
  EXPECT_NE(nextMessage(*a, "bye"), "");
  EXPECT_NE(nextMessage(*b, "bye"), "");
}
}  // namespace
