// Every resource of the page passes through the host's resource callback once per page: linked
// sheets, the sheets they and the page's own sheets import (relative to the importing sheet),
// the url() resources of the sheets (backgrounds) and the images. Refused ones stay refused;
// answered ones apply, also when the answer comes later.
#include "uiKitFixture.h"

using namespace uikit_test;

using UiKitResources = KitWindow;

TEST_F(UiKitResources, ImportsAndUrlsOfSheetsAreAskedOnceRelativeToTheirSheet)
{
  files["css/main.css"] = "@import 'parts/a.css'; @import url(../shared.css) screen;\n"
                          "#x { background: url(\"../img/bg.png\") no-repeat } #y { background-image: url(img/dot.png) }";
  files["css/parts/a.css"] = "@import \"b.css\"; #x { display: inline } .icon { background: url(icon.png) }";
  files["css/parts/b.css"] = "@import 'a.css'; #z { display: none }";  // imports its importer back
  files["shared.css"] = "#y { visibility: hidden }";
  files["img/bg.png"] = "PNG";
  files["inline.css"] = "#w { display: none } p { background: url(data:image/png;base64,AAAA) }";
  ASSERT_TRUE(load("<head><link rel=stylesheet href=css/main.css>"
                   "<style>@import 'inline.css'; @import 'css/main.css'; a { background: url(#frag) }</style></head>"
                   "<body><img src=img/bg.png><div id=x></div><div id=y></div><div id=z></div><div id=w></div>"
                   "<style>h1 { color: red } @import 'too-late.css';</style></body>"));
  EXPECT_EQ(asked, (std::vector<std::string>{"css/main.css", "css/parts/a.css", "css/parts/b.css",
                     "css/parts/icon.png", "shared.css", "img/bg.png", "css/img/dot.png", "inline.css"}));
  EXPECT_EQ(style(byId("x"), "display"), "inline");
  EXPECT_EQ(style(byId("y"), "visibility"), "hidden");
  EXPECT_EQ(style(byId("z"), "display"), "none");
  EXPECT_EQ(style(byId("w"), "display"), "none");
  std::map<std::string, uint32_t> states;
  for (uint32_t i = 0; i < drv->requestCount(hwnd); ++i)
    states[drv->requestUrl(hwnd, i)] = drv->requestState(hwnd, i);
  EXPECT_EQ(states["css/parts/icon.png"], UIKIT_REQUEST_DISCARDED);
  EXPECT_EQ(states["img/bg.png"], UIKIT_REQUEST_READY);
  EXPECT_EQ(states.count("too-late.css"), 0u);

  // A new page asks again.
  asked.clear();
  ASSERT_TRUE(load("<style>@import 'shared.css';</style><div id=y></div>"));
  EXPECT_EQ(asked, (std::vector<std::string>{"shared.css"}));
  EXPECT_EQ(style(byId("y"), "visibility"), "hidden");
}

TEST_F(UiKitResources, AnImportAnsweredLaterAppliesAndAsksForItsOwn)
{
  later["late.css"] = true;
  files["deeper.css"] = "#x { visibility: hidden }";
  ASSERT_TRUE(load("<style>@import 'late.css'; #x { display: inline }</style><div id=x></div>"));
  EXPECT_EQ(asked, (std::vector<std::string>{"late.css"}));
  std::string css = "@import 'deeper.css'; #x { display: none } #x { behavior: ticker }";
  api->SciterDataReady(hwnd, u"late.css", reinterpret_cast<const uint8_t *>(css.data()), uint32_t(css.size()));
  EXPECT_EQ(asked, (std::vector<std::string>{"late.css", "deeper.css"}));
  EXPECT_EQ(style(byId("x"), "display"), "inline");  // the page's own rule comes after the import
  EXPECT_EQ(style(byId("x"), "visibility"), "hidden");
  EXPECT_EQ(behaviorsAsked, (std::vector<std::string>{"ticker"}));
}
