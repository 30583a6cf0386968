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
    // The UI kit's own attributes: the live view keeps an element marked as its own when the
    // page is replaced, and node ids and marks of outside content are the kit's.
    {"<b data-uk-own data-uk=7 data-UK-State=1 data-uk-current data-uk-outside data-ukx=1 data-x=2>n</b>",
      "<b data-ukx=\"1\" data-x=\"2\">n</b>"},
  });
}

// Outside markup cannot move or draw its content out of its box, cover the page or change where
// clicks land: a news item that covered the page with a layer the pointer went through had a
// person press the page's Uninstall button while pressing what the layer showed. Only listed
// properties with checked values stay.
TEST(HtmlSanitizer, StylesKeepTheContentInItsBox)
{
  expect_cases({
    {"<div style=\"position:fixed;inset:0;pointer-events:none;z-index:2147483647;background:rgba(200,0,0,.6)\">win</div>",
      "<div style=\"background: rgba(200,0,0,.6)\">win</div>"},
    {"<p style='position: absolute; top: 0'>a</p><p style='position: sticky'>b</p><p style='POSITION: Relative'>c</p>",
      "<p>a</p><p>b</p><p style=\"position: Relative\">c</p>"},
    // Negative or huge lengths, offsets and what draws outside the box.
    {"<p style='margin: -300px 0 0 0; margin-top: -1em; margin: 4px auto'>m</p>", "<p style=\"margin: 4px auto\">m</p>"},
    {"<p style='width: 100000px; width: 99999px; font-size: 1e9px; padding: 2.5em 10%'>w</p>",
      "<p style=\"width: 99999px; padding: 2.5em 10%\">w</p>"},
    {"<p style='transform: translate(0,-500px); translate: 0 -9px; scale: 9; rotate: 1deg; left: 5px; right: 0; "
     "inset: 0; z-index: 9; pointer-events: none; box-shadow: 0 0 0 9999px red; outline: 9999px solid red; "
     "outline-offset: 9px; text-shadow: 0 999px red; filter: drop-shadow(0 0 9px red); clip-path: none; mask: none; "
     "mix-blend-mode: difference; content: 'x'; cursor: none; columns: 2; display: flex; display: table-cell; "
     "display: contents; display: inherit; position: inherit; vertical-align: -500px'>t</p>",
      "<p>t</p>"},
    // Nothing loads, nothing is hidden in escapes, comments, variables or vendor forms.
    {"<p style='background: url(https://x.example/p.png); background: #123 url(x); background-image: url(x); "
     "color: r\\65 d; color: red/**/; --x: 1; color: var(--x); -webkit-transform: none; color: expression(1)'>u</p>",
      "<p>u</p>"},
    {"<p style='behavior: carousel; BEHAVIOR: ext_href'>b</p>", "<p>b</p>"},
    // What stays, as written.
    {"<p style='color: RED !IMPORTANT; background-color: #fff8; border: 1px solid rgb(1, 2, 3); font: bold 14px/1.2 "
     "\"Open Sans\", sans-serif; text-align: center; display: inline-block; float: left; opacity: .5'>k</p>",
      "<p style=\"color: RED !important; background-color: #fff8; border: 1px solid rgb(1, 2, 3); font: bold 14px/1.2 "
      "&quot;Open Sans&quot;, sans-serif; text-align: center; display: inline-block; float: left; opacity: .5\">k</p>"},
    // A quoted ';' is part of a string, and such a string is no font's name; an unclosed quote
    // takes the rest with it.
    {"<p style='font-family: \"a;position:fixed\"; color: red'>q</p>", "<p style=\"color: red\">q</p>"},
    {"<p style='font-family: \"a/*\", \"url(x)\", serif; font-family: \"Noto Sans CJK\", serif'>q</p>",
      "<p style=\"font-family: &quot;Noto Sans CJK&quot;, serif\">q</p>"},
    {"<p style='font-family: \"a; position: fixed'>q</p>", "<p>q</p>"},
    {"<p style='color: rgb(1,2,3); position: fixed; ; color'>q</p>", "<p style=\"color: rgb(1,2,3)\">q</p>"},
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

  // Markup past the cap is left out, even where nothing before it is kept; text past what the
  // layout may be asked for is cut at the start of a character.
  std::string past = "<script>" + std::string(kMaxOutsideHtml, 'a') + "</script><b>tail</b>";
  EXPECT_EQ(sanitize_html_fragment(past), "");
  std::string split = std::string(kMaxOutsideLayoutWeight - 1, 'a') + "\xC3\xA9 tail";
  EXPECT_EQ(sanitize_html_fragment(split), std::string(kMaxOutsideLayoutWeight - 1, 'a'));
}

namespace
{
size_t occurrences(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string repeated(const std::string &unit, size_t times)
{
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

std::string nested(const std::string &open, const std::string &inner, const std::string &close, int levels)
{
  return repeated(open, size_t(levels)) + inner + repeated(close, size_t(levels));
}
}  // namespace

// What outside markup asks of the page's layout is bounded: the layout's time grows with the
// elements, the text and the table grids it is given, and more than that with the boxes it sizes
// to their content (their content is laid out again for each around it). A table cell spanning
// 2147483647 columns took it over a minute and 2.8 GB, 18 nested tables (490 bytes) 22.7 s.
TEST(HtmlSanitizer, WhatTheLayoutIsAskedForIsBounded)
{
  // Tables in tables past the bound, and their parts, are written as blocks: the text stays.
  expect_cases({
    {"<table><tr><td>a<table><tr><td>b<table><tr><td colspan=2>c</td></tr></table></td></tr></table></td></tr></table>",
      "<table><tbody><tr><td>a<table><tbody><tr><td>b<div><div><div><div colspan=\"2\">c</div></div></div></div>"
      "</td></tr></tbody></table></td></tr></tbody></table>"},
    {"<table><colgroup><col span=2></colgroup><caption>t</caption><tr><th>h</th></tr></table>",
      "<table><colgroup><col span=\"2\"></colgroup><caption>t</caption><tbody><tr><th>h</th></tr></tbody></table>"},
    // Floats and inline blocks as deep as the bound lose what sizes them to their content.
    {nested("<div style='float: left'>", "x", "</div>", 4).c_str(),
      "<div style=\"float: left\"><div style=\"float: left\"><div style=\"float: left\"><div>x</div></div></div></div>"},
    {"<table><tr><td><span style='display: inline-block; color: red'><div style='float: right'>"
     "<i style='float: left; color: blue'>x</i></div></span></td></tr></table>",
      "<table><tbody><tr><td><span style=\"display: inline-block; color: red\"><div style=\"float: right\">"
      "<i style=\"color: blue\">x</i></div></span></td></tr></tbody></table>"},
    // Media show their sources only: what else they hold is laid out as content by the kit.
    {"<video src=v.webm><video><video>x</video></video><source src=a.webm></video>",
      "<video src=\"v.webm\"><source src=\"a.webm\"></video>"},
  });

  // A grid over a million slots (its columns clamped to 1000 as the kit clamps them) is written
  // as blocks; so is every table past the weight left.
  std::string wide = "<table><tr><td colspan=2147483647>x</td></tr>" + repeated("<tr><td>y</td></tr>", 1000) + "</table>";
  std::string out = sanitize_html_fragment(wide);
  EXPECT_EQ(occurrences(out, "<table"), 0u);
  EXPECT_EQ(occurrences(out, "<td"), 0u);
  std::string tables = repeated("<table><tr><td>x</td><td>y</td></tr></table>", 1000);
  out = sanitize_html_fragment(tables);
  EXPECT_LE(occurrences(out, "<td"), kMaxOutsideLayoutWeight / (kElementWeight * kSizedToContentWeightFactor));

  // Elements, text, attributes and depth each take their part of the weight.
  struct Bound
  {
    const char *what;
    std::string html;
    std::string unit;  // what is counted in the result
    size_t atMost;
  } bounds[] = {
    {"paragraphs", repeated("<p>", 5000), "<p>", kMaxOutsideLayoutWeight / kElementWeight},
    {"words", repeated("ab ", 20000), "ab", kMaxOutsideLayoutWeight / 3 + 1},
    {"cells", "<table>" + repeated("<tr><td>a<td>b", 2000), "<td>",
      kMaxOutsideLayoutWeight / (kElementWeight * kSizedToContentWeightFactor * 3 / 2)},
    {"words in cells", "<table><tr><td>" + repeated("ab ", 20000), "ab",
      kMaxOutsideLayoutWeight / (3 * kSizedToContentWeightFactor)},
    {"long attributes", repeated("<i title='" + std::string(1000, 't') + "'>x</i>", 64), "<i", kMaxOutsideLayoutWeight / 1000},
    {"deep blocks", nested("<div>", "x", "</div>", 200), "<div>", kMaxOutsideDepth},
    {"words deep down", nested("<div>", repeated("ab ", 20000), "</div>", 24), "ab",
      kMaxOutsideLayoutWeight * kDepthWeightStep / (3 * (kDepthWeightStep + 24))},
  };
  for (const Bound &b : bounds)
  {
    SCOPED_TRACE(b.what);
    out = sanitize_html_fragment(b.html);
    size_t n = occurrences(out, b.unit);
    EXPECT_GT(n, b.atMost / 2);
    EXPECT_LE(n, b.atMost);
    EXPECT_EQ(sanitize_html_fragment(out), out);
  }
}
