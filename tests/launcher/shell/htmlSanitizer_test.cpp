// HTML from outside sources: markup and text stay, everything that acts goes.
#include "launcher/shell/htmlSanitizer.h"

#include <gtest/gtest.h>

TEST(HtmlSanitizer, KeepsMarkupDropsEventAttributesAndActiveElements)
{
  struct Case
  {
    const char *in;
    const char *out;
  } cases[] = {
    {"plain text", "plain text"},
    {"<b class=x>bold</b> &amp; <i>it</i>", "<b class=\"x\">bold</b> &amp; <i>it</i>"},
    {"<a href='https://a.example/?a=1&b=2' onClick=exit>link</a>",
      "<a href=\"https://a.example/?a=1&amp;b=2\">link</a>"},
    {"<div ONMOUSEOVER=minimize onchange=x title='\"q\"'>d</div>", "<div title=\"&quot;q&quot;\">d</div>"},
    {"<img src=a.png onerror=exit><br>", "<img src=\"a.png\"><br>"},
    {"<script>exit()</script>after", "after"},
    {"<style>a{behavior:ext_href}</style><link rel=stylesheet href=x.css>x", "x"},
    {"<iframe src=x></iframe><object data=x></object><embed src=x><frameset></frameset>y", "y"},
    {"<svg onload=exit><circle/></svg><math></math>z", "z"},
    {"<!-- note -->c", "c"},
    {"<p>unclosed <b>bold", "<p>unclosed <b>bold</b></p>"},
    {"1 < 2 > 0", "1 &lt; 2 &gt; 0"},
    {"<custom-tag data-x=1>k</custom-tag>", "<custom-tag data-x=\"1\">k</custom-tag>"},
    {"<scriptx>a</scriptx>", "<scriptx>a</scriptx>"},
    // A name the parser keeps as unknown but that reads back as "script".
    {"<script\x0bx>alert</script>", "alert"},
    {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sanitize_html_fragment(c.in), c.out) << c.in;
}

TEST(HtmlSanitizer, DeepNestingIsCutNotCrashed)
{
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "<span>";
  deep += "x";
  std::string out = sanitize_html_fragment(deep);
  EXPECT_LT(out.size(), deep.size() * 3);
  EXPECT_EQ(out.find("onclick"), std::string::npos);
}
