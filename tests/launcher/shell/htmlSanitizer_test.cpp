// HTML from outside sources: markup and text stay, everything that acts goes.
#include "launcher/shell/htmlSanitizer.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct Case
{
  const char *in;
  const char *out;
};

void expect_cases(const std::vector<Case> &cases)
{
  for (const Case &c : cases)
  {
    std::string out = sanitize_html_fragment(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Checked markup reads back as itself: nothing changes shape when the page parses it
    // again (the way mutation payloads get past a check).
    EXPECT_EQ(sanitize_html_fragment(out), out) << c.in;
  }
}
}  // namespace

TEST(HtmlSanitizer, KeepsMarkupDropsEventAttributesAndActiveElements)
{
  expect_cases({
    {"plain text", "plain text"},
    {"<b class=x>bold</b> &amp; <i>it</i>", "<b class=\"x\">bold</b> &amp; <i>it</i>"},
    {"<a href='https://a.example/?a=1&b=2' onClick=exit>link</a>",
      "<a href=\"https://a.example/?a=1&amp;b=2\">link</a>"},
    {"<div ONMOUSEOVER=minimize onchange=x title='\"q\"'>d</div>", "<div title=\"&quot;q&quot;\">d</div>"},
    {"<img src=a.png onerror=exit><br>", "<img src=\"a.png\"><br>"},
    {"<script>exit()</script>after", "after"},
    {"<style>a{behavior:ext_href}</style><link rel=stylesheet href=x.css>x", "x"},
    {"<iframe src=x></iframe><object data=x></object><embed src=x><frameset></frameset>y", "y"},
    // An SVG element's start tag goes before the parse: what it held is read as HTML.
    {"<svg onload=exit><circle/></svg><math></math>z", "<circle>z</circle>"},
    {"<!-- note -->c", "c"},
    {"<p>unclosed <b>bold", "<p>unclosed <b>bold</b></p>"},
    {"1 < 2 > 0", "1 &lt; 2 &gt; 0"},
    {"<custom-tag data-x=1>k</custom-tag>", "<custom-tag data-x=\"1\">k</custom-tag>"},
    {"<scriptx>a</scriptx>", "<scriptx>a</scriptx>"},
    // A name the parser keeps as unknown but that reads back as "script".
    {"<script\x0bx>alert</script>", "alert"},
    {"", ""},
  });
}

// The classic payload lists, by kind: what runs, what calls the launcher's script, what
// navigates or submits, and the shapes that change meaning when parsed a second time.
TEST(HtmlSanitizer, ClassicPayloadsLeaveNothingThatActs)
{
  expect_cases({
    // Scripts and event attributes of every kind and spelling.
    {"<SCRIPT SRC=//x.example/x.js></SCRIPT>t", "t"},
    {"<img src=x onerror=\"onUninstallClick\" OnLoad=a oNcLiCk=b onmouseenter=c>", "<img src=\"x\">"},
    {"<span onClick=\"onUninstallClick\">Read more</span>", "<span>Read more</span>"},
    {"<body onload=exit>b", "b"},
    {"<div/onclick=exit>d</div>", "<div>d</div>"},
    {"<div xlink:onclick=x xml:base=javascript: on=1 one=2>d</div>", "<div>d</div>"},
    {"<details open ontoggle=exit>d</details>", "<details open=\"\">d</details>"},
    // Links: only web links, only on links.
    {"<a href=\"javascript:onUninstallClick()\">j</a>", "<a>j</a>"},
    {"<a href=\" JaVa\tScRiPt:x\">j</a><a href='data:text/html,x'>d</a><a href=file:///etc/passwd>f</a>",
      "<a>j</a><a>d</a><a>f</a>"},
    {"<a href=main.html target=_top ping=http://x.example>r</a>", "<a>r</a>"},
    {"<div href=https://x.example>d</div>", "<div>d</div>"},
    {"<img src=javascript:alert(1)><img src=//x.example/i.png><img src=\"https://x.example/i.png\">",
      "<img><img><img src=\"https://x.example/i.png\">"},
    {"<map><area href=https://x.example shape=rect>m</map>", "m"},
    // Frames, objects and what loads or redirects.
    {"<iframe srcdoc=\"<script>x</script>\"></iframe><frame src=x>f", "f"},
    {"<object data=x.swf><param name=a value=b></object><embed src=x.swf><applet code=x></applet>o", "o"},
    {"<meta http-equiv=refresh content=\"0;url=https://x.example\">m", "m"},
    {"<base href=https://x.example/>b", "b"},
    {"<link rel=import href=x.html>l", "l"},
    {"<template><img src=x onerror=exit></template>t", "t"},
    {"<noscript><p title=\"</noscript><img src=x onerror=exit>\"></noscript>n", ""},
    {"<title>t</title><noembed>e</noembed><noframes>f</noframes>x", "x"},
    // Forms and their controls go, with what submits or names.
    {"<form action=https://x.example method=post><input name=password placeholder=Password>"
     "<button formaction=https://x.example>Log in</button></form>",
      "Log in"},
    {"<select name=s><option>a</option><option>b</option></select><textarea name=t>typed</textarea>", "abtyped"},
    {"<label for=btn_uninstall>click</label><input type=submit><fieldset><legend>l</legend>f</fieldset>", "clicklf"},
    {"<img name=querySelector src=a.png><div name=head id=n>d</div>", "<img src=\"a.png\"><div id=\"n\">d</div>"},
    {"<isindex action=https://x.example>", "<hr>This is a searchable index. Enter search keywords: <hr>"},
    // Page behaviours may not be attached from outside.
    {"<div style=\"behavior: carousel\">a</div><div style='color: red'>b</div>",
      "<div>a</div><div style=\"color: red\">b</div>"},
    {"<div style=\"behav\\69 or: ext_href\">a</div><div style=\"be/**/havior: x\">b</div>", "<div>a</div><div>b</div>"},
    // SVG and MathML content goes; its HTML-looking parts stay checked.
    {"<svg><a xlink:href=javascript:x><text>t</text></a></svg>", "<a><text>t</text></a>"},
    {"<svg><script>alert(1)</script></svg>s", "s"},
    {"<math><mtext><table><mglyph><style><img src=x onerror=exit>", "<mtext><mglyph></mglyph><table></table></mtext>"},
    {"<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">", "<p></p><img src=\"1\">\"&gt;"},
    // Text that looks like markup stays text, and attribute values stay values.
    {"<div title=\"&lt;img src=x onerror=exit&gt;\">t</div>", "<div title=\"&lt;img src=x onerror=exit&gt;\">t</div>"},
    {"<xmp><img src=x onerror=exit></xmp>", "&lt;img src=x onerror=exit&gt;"},
    {"<plaintext><b onclick=x>", "&lt;b onclick=x&gt;"},
    {"<!--<img src=x onerror=exit>-->c<!-->d", "cd"},
    {"<div id=\"a\" title=``onmouseover=exit>d</div>", "<div id=\"a\" title=\"``onmouseover=exit\">d</div>"},
    {"<p title=\"</p><img src=x onerror=exit>\">p</p>", "<p title=\"&lt;/p&gt;&lt;img src=x onerror=exit&gt;\">p</p>"},
    {"<dialog open><portal src=x>p</portal></dialog>", "p"},
  });
}

// Huge or deep outside markup costs linear time: 200,000 nested divs (2.2 MB) froze the
// launcher's main thread for minutes. Outside markup is cut to its cap and bounded in depth
// while it is parsed.
TEST(HtmlSanitizer, HugeAndDeepMarkupCostsLinearTime)
{
  std::string deep;
  for (int i = 0; i < 200000; ++i)
    deep += "<div>";
  deep += "x";
  for (int i = 0; i < 200000; ++i)
    deep += "</div>";
  auto start = std::chrono::steady_clock::now();
  std::string out = sanitize_html_fragment(deep);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  // Only as many levels as the bound lets through.
  size_t opened = 0;
  for (size_t at = out.find("<div>"); at != std::string::npos; at = out.find("<div>", at + 1))
    ++opened;
  EXPECT_LE(opened, 256u);

  // Formatting elements that the parser opens again after every paragraph: the markup they
  // make grows with their number times the paragraphs, until it is cut.
  std::string reopened = "<p>";
  for (int i = 0; i < 32; ++i)
    reopened += "<b title=" + std::to_string(i) + ">";
  while (reopened.size() < kMaxOutsideHtml)
    reopened += "</p><p>x";
  out = sanitize_html_fragment(reopened);
  EXPECT_LE(out.size(), kMaxSanitizedHtml + kMaxOutsideHtml);

  // Markup past the cap is left out, cut at the start of a character.
  std::string big = "<b>" + std::string(kMaxOutsideHtml, 'a') + "\xC3\xA9 tail</b>";
  out = sanitize_html_fragment(big);
  EXPECT_EQ(out, "<b>" + std::string(kMaxOutsideHtml - 3, 'a') + "</b>");
  std::string split = std::string(kMaxOutsideHtml - 1, 'a') + "\xC3\xA9";
  EXPECT_EQ(sanitize_html_fragment(split), std::string(kMaxOutsideHtml - 1, 'a'));
}
