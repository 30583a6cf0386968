// The main window over the UI kit: loading the kit by the launcher's own path, creating the
// window from a mounted page with its "@loc:" keys, feeding the page's resources (mounted,
// missing, from a loopback HTTP server, refused network addresses), fitting the window to
// the page and reloading.
#include "shellWindowFixture.h"

#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/shell/launcherInit.h"

#include "support/httpsTestServer.h"
#include "support/webSeedServer.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/session/vyHttp.h"

#include <link.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace shell_test;

namespace
{
const char kPage[] = "<html><head><link rel=stylesheet href=\"css/main.css\">"
                     "<style>html { width: 900px; height: 500px } #news { behavior: carousel } a.ext { behavior: ext_href }</style>"
                     "</head><body><h1 id=title>@loc:title@</h1><p id=missing>@loc:no_such_key@</p>"
                     "<img id=logo src=\"IMG/Logo.png\"><img id=gone src=\"img/gone.png\">"
                     "<img id=remote src=\"REMOTE/banner.png\">"
                     "<img id=foreign src=\"https://cdn.elsewhere.example/x.png\">"
                     "<img id=plainhttp src=\"http://10.1.2.3/x.png\">"
                     "<img id=userpart src=\"https://service.velkrin.test:443@evil.example/x.png\">"
                     "<img id=three src=\"file:///img/logo.png\"><img id=two src=\"file://img/logo.png\">"
                     "<img id=own src=\"sciter:debug-peer.tis\">"
                     "<a id=site class=ext href=\"https://velkrin.example/news\">site</a>"
                     "<div id=news><div id=s0>0</div><div id=s1>1</div><div id=s2>2</div></div>"
                     "<button id=go onClick=onGo>go</button></body></html>";
}  // namespace

TEST(UiKitLoading, KitComesFromTheBundleFrameworksFolderBesideTheProgram)
{
  ASSERT_NE(load_ui_kit(), nullptr);
  EXPECT_EQ(load_ui_kit()->version, UIKIT_API_VERSION);
  EXPECT_EQ(load_ui_kit(), load_ui_kit());  // loaded once
  link_map *map = nullptr;
  ASSERT_EQ(dlinfo(ui_kit_library(), RTLD_DI_LINKMAP, &map), 0);
  std::string expected = std::string(executable_folder()) + "/../Frameworks/" UI_KIT_LIBRARY_NAME;
  EXPECT_EQ(std::string(map->l_name), expected);
}

TEST(UiKitLoadingDeathTest, MissingKitEndsTheProcessWithCodeOne)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, without the kit loaded
  EXPECT_EXIT(load_ui_kit_from("/nonexistent/velkrin"), testing::ExitedWithCode(1),
    "\\[platform/uikit/uiKitApi.h\\] Unable to load library: ");
}

TEST_F(ShellWindow, WindowFromMountedPageWithLocalizedKeysAndEveryResource)
{
  // A loopback web server serves one image of the page.
  std::string folder = testing::TempDir() + "shell_window_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/banner.png", std::ios::binary) << "PNGDATA";
  testsupport::WebSeedServer server(folder);
  ASSERT_TRUE(server.start());
  std::string remote = server.url("/banner.png");
  std::string page = kPage;
  page.replace(page.find("REMOTE/banner.png"), 17, remote);

  LogCapture log;
  mount("main.html", page);
  mount("css/main.css", "#title { color: red }");
  mount("img/logo.png", "LOGO");
  window->setNetworkHosts({"service.velkrin.test"});
  ASSERT_TRUE(window->create(-1, -1, "main.html"));
  hwnd = get_ui_window();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(window->skinName(), "main.html");

  // "@loc:" keys: translated (as text: the translation's markup characters stay text), and the
  // missing one shows its key.
  EXPECT_EQ(text("#title"), "Velkrin <Launcher>");
  EXPECT_EQ(text("#missing"), "no_such_key");

  // Resources: mounted (any letter case, "file://" with two or three slashes), missing,
  // refused network addresses, the kit's own scheme.
  EXPECT_EQ(requestState("css/main.css"), int(UIKIT_REQUEST_READY));
  EXPECT_STREQ(drv->style(hwnd, "#title", "color"), "red");
  EXPECT_EQ(requestState("IMG/Logo.png"), int(UIKIT_REQUEST_READY));
  EXPECT_EQ(requestState("file:///img/logo.png"), int(UIKIT_REQUEST_READY));
  EXPECT_EQ(requestState("file://img/logo.png"), int(UIKIT_REQUEST_READY));
  EXPECT_EQ(requestState("img/gone.png"), int(UIKIT_REQUEST_DISCARDED));
  EXPECT_EQ(requestState("https://cdn.elsewhere.example/x.png"), int(UIKIT_REQUEST_DISCARDED));
  EXPECT_EQ(requestState("http://10.1.2.3/x.png"), int(UIKIT_REQUEST_DISCARDED));
  EXPECT_EQ(requestState("https://service.velkrin.test:443@evil.example/x.png"), int(UIKIT_REQUEST_DISCARDED));
  EXPECT_EQ(requestState("sciter:debug-peer.tis"), int(UIKIT_REQUEST_PENDING));

  // The loopback image arrives from the request's thread and is taken in by the kit's pump.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (requestState(remote) != int(UIKIT_REQUEST_READY) && std::chrono::steady_clock::now() < deadline)
    drv->pump(hwnd, 100);
  EXPECT_EQ(requestState(remote), int(UIKIT_REQUEST_READY));
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/banner.png"}));

  // Sized from the page (900x500) and centred on the 1920x1080 screen under a 22-pixel title bar.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].x, (1920 - 900) / 2);
  EXPECT_EQ(frames[0].y, (1080 - 500 - 22) / 2);
  EXPECT_EQ(frames[0].w, 900);
  EXPECT_EQ(frames[0].h, 522);

  std::string lines = log.text();
  EXPECT_NE(lines.find("Loaded skin main.html"), std::string::npos);
  EXPECT_NE(lines.find("Resource img/gone.png not found"), std::string::npos);
  EXPECT_NE(lines.find("Window size 640x480"), std::string::npos);
  EXPECT_NE(lines.find("Sciter content size 900x500"), std::string::npos);
  EXPECT_NE(lines.find("Reposition window to 510x279"), std::string::npos);
  EXPECT_EQ(lines.find("Resource img/logo.png not found"), std::string::npos);

  // Behaviours named by the page were attached: the carousel shows its first slide.
  EXPECT_TRUE(state("#s0") & UIKIT_STATE_CURRENT);
  EXPECT_EQ(drv->timerCount(hwnd), 1u);
  server.stop();
  std::filesystem::remove_all(folder);
}

// The demo launcher's page: every placeholder becomes its text, the title's too (a placeholder
// written out in a comment would swallow the text up to the next '@').
TEST_F(ShellWindow, TheDemoPageShowsEveryTextLocalized)
{
  auto read = [](const char *name) {
    std::ifstream in(std::string(VELKRIN_SOURCE_DIR) + "/launcher/demo/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string csv = read("lang.csv");
  shutdown_localization();
  InPlaceMemLoadCB stream(csv.data(), int(csv.size()));
  ASSERT_TRUE(load_loc_table_from_stream(stream, "English"));
  mount("main.html", read("main.html"));
  ASSERT_TRUE(window->create(-1, -1, "main.html"));
  hwnd = get_ui_window();
  EXPECT_EQ(text("title"), "Velkrin demo launcher");
  EXPECT_EQ(text("#btn_quit"), "Quit");
  const std::string page = drv->outerHtml(hwnd, "html");
  EXPECT_EQ(page.find("loc:"), std::string::npos) << page;
}

TEST_F(ShellWindow, SecondCreateLoadsNothingAndMissingPageFailsTheCreate)
{
  LogCapture log;
  ASSERT_FALSE(window->create(800, 600, "absent.html"));
  EXPECT_NE(log.text().find("Couldn't get skin file absent.html"), std::string::npos);
  hwnd = get_ui_window();
  EXPECT_NE(hwnd, nullptr);  // created, but empty
  EXPECT_TRUE(window->skinName().empty());
  EXPECT_TRUE(frames.empty());
  // A second create does nothing, even with a page that exists now.
  mount("main.html", "<p id=p>x</p>");
  EXPECT_TRUE(window->create(800, 600, "main.html"));
  EXPECT_EQ(drv->count(hwnd, "#p"), 0u);
}

TEST_F(ShellWindow, WindowTheKitCannotCreateFailsTheCreate)
{
  UiKitApi failing = *kit;
  failing.SciterCreateWindow = [](uint32_t, const UiKitRect *, void *, void *, HWINDOW) -> HWINDOW { return nullptr; };
  const UiKitApi *real = replace_ui_kit_table(&failing);
  mount("main.html", "<p>x</p>");
  LogCapture log;
  EXPECT_FALSE(window->create(800, 600, "main.html"));
  replace_ui_kit_table(real);
  EXPECT_EQ(get_ui_window(), nullptr);
  EXPECT_NE(log.text().find("Couldn't create window"), std::string::npos);
  EXPECT_EQ(log.text().find("Loaded skin"), std::string::npos);
}

TEST_F(ShellWindow, PageTheKitRefusesFailsTheLoad)
{
  open("<p id=p>one</p>");
  LogCapture log;
  // A window the kit no longer knows refuses the page.
  drv->destroyWindow(hwnd);
  EXPECT_FALSE(window->loadSkin("main.html"));
  EXPECT_NE(log.text().find("Couldn't load skin main.html"), std::string::npos);
  window.reset();  // the handle is gone with the window object
  EXPECT_EQ(get_ui_window(), nullptr);
}

TEST_F(ShellWindow, FitLeavesAPageOfTheWindowsSizeAloneAndCentresAWidePageOffScreen)
{
  contentW = 900;
  contentH = 500;
  mount("main.html", "<style>html { width: 900px; height: 500px }</style><p>x</p>");
  LogCapture log;
  ASSERT_TRUE(window->create(900, 500, "main.html"));
  EXPECT_TRUE(frames.empty());
  EXPECT_NE(log.text().find("Sciter content size 900x500"), std::string::npos);
  EXPECT_EQ(log.text().find("Reposition window"), std::string::npos);

  screenW = 800;
  contentW = 1;
  window->fit();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].x, -50);
}

TEST_F(ShellWindow, TheDemoPageIsLaidOutAndTheWindowTakesItsSize)
{
  // The demo launcher's page with its sheet, images and English texts.
  auto demo = [](const char *name) {
    std::ifstream in(std::string(VELKRIN_SOURCE_DIR "/launcher/demo/") + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string lang = demo("lang.csv");
  InPlaceMemLoadCB table(lang.data(), int(lang.size()));
  ASSERT_TRUE(load_loc_table_from_stream(table, "English"));
  for (const char *name : {"main.html", "main.css", "images/logo.svg", "images/banner.svg"})
    mount(name, demo(name));
  LogCapture log;
  ASSERT_TRUE(window->create(760, 560, "main.html"));
  hwnd = get_ui_window();
  EXPECT_EQ(requestState("main.css"), int(UIKIT_REQUEST_READY));
  EXPECT_EQ(requestState("images/banner.svg"), int(UIKIT_REQUEST_READY));  // the sheet's background

  // The width is the page's own; the height is the content's at that width, taller than the
  // parts of fixed height alone (the 90-pixel carousel, the 14-pixel progress bar, the 48-pixel
  // logo and the page's 16-pixel padding above and below).
  uint32_t minW = kit->SciterGetMinWidth(hwnd), minH = kit->SciterGetMinHeight(hwnd, minW);
  EXPECT_EQ(minW, 760u);
  EXPECT_GT(minH, 90u + 14u + 48u + 32u);
  EXPECT_LT(minH, 1080u);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].w, int(minW));
  EXPECT_EQ(frames[0].h, int(minH) + 22);
  EXPECT_EQ(frames[0].x, (1920 - int(minW)) / 2);
  EXPECT_EQ(frames[0].y, (1080 - int(minH) - 22) / 2);
  EXPECT_NE(log.text().find("Sciter content size 760x" + std::to_string(minH)), std::string::npos);

  // The window is fitted again only by a reload. The page's news list has a height of its
  // own, so the news a script shows later leave the page as tall as the window; content of no
  // height of its own makes it taller (the kit lays the page out anew).
  HELEMENT root = nullptr;
  kit->SciterGetRootElement(hwnd, &root);
  auto append = [&](const char *selector, const std::string &html) {
    HELEMENT at = nullptr;
    kit->SciterSelectElements(root, selector,
      [](HELEMENT he, void *p) -> int32_t {
        *static_cast<HELEMENT *>(p) = he;
        return 1;
      },
      &at);
    return at && kit->SciterSetElementHtml(at, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), 2) ==
      UIKIT_OK;
  };
  ASSERT_TRUE(append("#news", "<div class=item>one</div><div class=item>two</div><div class=item>three</div>"
                              "<div class=item>four</div><div class=item>five</div>"));
  EXPECT_EQ(kit->SciterGetMinHeight(hwnd, minW), minH);
  ASSERT_TRUE(append("body", "<p>one more paragraph</p>"));
  EXPECT_GT(kit->SciterGetMinHeight(hwnd, minW), minH);
}

TEST_F(ShellWindow, ReloadRemountsRefitsAndRestartsTheScripts)
{
  scripts({"onWindowCreated", "onInitComplete"});
  open("<style>html { width: 700px; height: 400px }</style><p id=p>one</p>");
  LogCapture log;
  mount("main.html", "<p id=q>two</p>");
  frames.clear();
  contentW = 1;  // the window was resized meanwhile
  // The "Reload Skin" menu item (F5): the page stays, the window is refitted, the scripts start
  // again from scratch.
  EXPECT_TRUE(window->reload(true));
  EXPECT_EQ(remounts, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"onWindowCreated", "onInitComplete"}));
  EXPECT_TRUE(script_machine_up());
  EXPECT_EQ(drv->count(hwnd, "#p"), 1u);
  EXPECT_EQ(frames.size(), 1u);
  std::string lines = log.text();
  EXPECT_LT(lines.find("Reloading..."), lines.find("Reload complete"));

  // Without fitOnly the stored page is loaded again from the (remounted) table.
  calls.clear();
  EXPECT_TRUE(window->reload(false));
  EXPECT_EQ(drv->count(hwnd, "#q"), 1u);
  EXPECT_EQ(calls, (std::vector<std::string>{"onWindowCreated", "onInitComplete"}));
}

TEST_F(ShellWindow, NetworkAddressesThePageMayUse)
{
  window->setNetworkHosts({"Service.Velkrin.test"});
  struct Case
  {
    const char *url;
    bool allowed;
  } cases[] = {
    {"https://service.velkrin.test/img/a.png", true},
    {"HTTPS://SERVICE.VELKRIN.TEST:8443/a.png", true},
    {"https://other.velkrin.test/a.png", false},
    {"http://service.velkrin.test/a.png", false},  // plain http only on loopback
    {"http://127.0.0.1:8080/a.png", true},
    {"http://127.0.0.2/a.png", true},
    {"http://localhost/a.png", true},
    {"http://[::1]:81/a.png", true},
    {"http://127.0.0.1.evil.example/a.png", false},
    {"http://127.1/a.png", false},
    {"https://service.velkrin.test@evil.example/a.png", false},
    {"https://service.velkrin.test:1@evil.example/a.png", false},
    {"https://evil.example\\@service.velkrin.test/a.png", false},
    {"https://service.velkrin.test/a b.png", false},
    {"ftp://service.velkrin.test/a.png", false},
    {"https:///a.png", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(window->networkUrlAllowed(c.url), c.allowed) << c.url;
}

// What the launcher gives its window: the distribution hosts and the update service's host as
// "script.nut" left its address (a script may point it elsewhere before the window is made).
TEST_F(ShellWindow, TheLaunchersPageMayUseItsServiceHostsOnly)
{
  const std::string saved = update_service_base_address;
  update_service_base_address = "https://Updates.Velkrin.test:8443/base";
  window->setNetworkHosts(launcher_page_hosts());
  update_service_base_address = saved;
  const struct
  {
    const char *url;
    bool allowed;
  } cases[] = {
    {"https://dist1.velkrin.net/img/a.png", true},
    {"https://dist4.velkrin.net/a.css", true},
    {"https://updates.velkrin.test:8443/news.png", true},
    {"https://update.velkrin.com/a.png", false},  // the default address was replaced
    {"http://dist1.velkrin.net/a.png", false},
    {"https://dist5.velkrin.net/a.png", false},
    {"https://elsewhere.example/a.png", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(window->networkUrlAllowed(c.url), c.allowed) << c.url;
}

TEST_F(ShellWindow, HttpsResourcesAreVerifiedAgainstTheRegisteredAuthority)
{
  testsupport::HttpsTestServer server;
  ASSERT_TRUE(server.start()) << server.error();
  testsupport::HttpResponse png;
  png.body = "PNGDATA";
  png.contentType = "image/png";
  server.canned("/ok.png", png);
  server.canned("/bad.png", png);
  std::string good = server.url("/ok.png");               // localhost: the test CA is registered for it
  std::string bad = server.urlAt("127.0.0.2", "/bad.png");  // no CA for this host: the check fails
  std::vector<std::string> caSetups;
  window_host_services().setupCaForUrl = [&](const char *url) {
    caSetups.push_back(url);
    if (vy_url_host(url) == "localhost")
      VyHttp::instance()->setCaFile("localhost", server.caFile());
  };
  mount("main.html", "<img id=ok src=\"" + good + "\"><img id=bad src=\"" + bad + "\">");
  ASSERT_TRUE(window->create(-1, -1, "main.html"));
  hwnd = get_ui_window();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((requestState(good) != int(UIKIT_REQUEST_READY) || window->pendingRequests() > 0) &&
         std::chrono::steady_clock::now() < deadline)
    drv->pump(hwnd, 100);
  EXPECT_EQ(requestState(good), int(UIKIT_REQUEST_READY));
  EXPECT_EQ(window->pendingRequests(), 0u);
  drv->pump(hwnd, 0);
  EXPECT_EQ(requestState(bad), int(UIKIT_REQUEST_PENDING));  // never answered
  EXPECT_EQ(caSetups, (std::vector<std::string>{good, bad}));
  for (const auto &r : server.requests())
    EXPECT_NE(r.path, "/bad.png");
  VyHttp::instance()->setCaFile("localhost", VyPath());
  server.stop();
}

TEST_F(ShellWindow, ClosingTheWindowStopsItsRunningRequests)
{
  testsupport::HttpsTestServer server;
  ASSERT_TRUE(server.start()) << server.error();
  testsupport::HttpResponse slow;
  slow.body = "x";
  slow.stallMs = 60000;  // ends early when the request is stopped
  server.canned("/slow.png", slow);
  window_host_services().setupCaForUrl = [&](const char *) { VyHttp::instance()->setCaFile("localhost", server.caFile()); };
  mount("main.html", "<img src=\"" + server.url("/slow.png") + "\">");
  ASSERT_TRUE(window->create(-1, -1, "main.html"));
  EXPECT_EQ(window->pendingRequests(), 1u);
  auto started = std::chrono::steady_clock::now();
  HWINDOW h = get_ui_window();
  window.reset();  // waits for the request, which is stopped
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  drv->destroyWindow(h);
  VyHttp::instance()->setCaFile("localhost", VyPath());
  server.stop();
}
