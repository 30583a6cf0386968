/*
 * Table-driven checks of the URL helpers: each case gives an input URL and what every helper
 * should return for it, and one loop runs all the helpers on that URL. SCOPED_TRACE names the
 * failing URL. The splitting cases use -1 for a missing host range. The port cases expect the
 * default of 443 whenever the text after the host's ':' is not a whole number from 1 to 65535. The
 * rewriting cases show that an empty URL comes back unchanged from every rewriting helper.
 */
#include "vyplex/base/vyUrl.h"

#include <gtest/gtest.h>

TEST(VyUrl, Splitting)
{
  struct Case
  {
    const char *url;
    int64_t host_start, host_end;
    // The "h:9/x" case expects scheme "h", the text before the first ':', even though no "//"
    // follows and the host is also "h".
    const char *host, *base, *scheme, *rest, *without_scheme;
  } cases[] = {
    {"sc://a.b:8080/x", 5, 8, "a.b", "sc://a.b", "sc", ":8080/x", "a.b:8080/x"},
    {"a.b/x", 0, 3, "a.b", "a.b", "", "/x", "a.b/x"},
    {"h:9/x", 0, 1, "h", "h", "h", ":9/x", "h:9/x"},
    // A ':' in the path or query never extends the host.
    {"sc://a.b/p:q", 5, 8, "a.b", "sc://a.b", "sc", "/p:q", "a.b/p:q"},
    {"sc://a.b?x=1:2", 5, 8, "a.b", "sc://a.b", "sc", "?x=1:2", "a.b?x=1:2"},
    {"sc://a.b#f:g", 5, 8, "a.b", "sc://a.b", "sc", "#f:g", "a.b#f:g"},
    {"sc://", 5, 5, "", "sc://", "sc", "", ""},
    {"sc://h", 5, 6, "h", "sc://h", "sc", "", "h"},
    {"", -1, -1, "", "", "", "", ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.url);
    // Preset to 99 so that the empty-URL case proves vy_url_host_range writes -1 into both outputs
    // rather than leaving them alone.
    int64_t b = 99, e = 99;
    vy_url_host_range(c.url, b, e);
    EXPECT_EQ(b, c.host_start);
    EXPECT_EQ(e, c.host_end);
    EXPECT_EQ(vy_url_host(c.url), c.host);
    EXPECT_EQ(vy_url_base(c.url), c.base);
    EXPECT_EQ(vy_url_scheme(c.url), c.scheme);
    EXPECT_EQ(vy_url_rest(c.url), c.rest);
    EXPECT_EQ(vy_url_strip_scheme(c.url), c.without_scheme);
  }
}

TEST(VyUrl, Ports)
{
  struct Case
  {
    const char *url;
    // The span of the digits after the host's ':', end exclusive; it covers only the leading
    // digits ("80x" gives 9..11) and is -1/-1 when no digit follows the ':'.
    int64_t start, end;
    uint32_t port;
  } cases[] = {
    {"sc://a.b:8080/x", 9, 13, 8080},
    {"sc://a.b:443?q", 9, 12, 443},
    {"sc://a.b:1#f", 9, 10, 1},
    {"sc://a.b:65535", 9, 14, 65535},
    // Not a whole port number: no port.
    {"sc://a.b:", 9, 9, 443},
    {"sc://a.b:0/", 9, 10, 443},
    {"sc://a.b:65536/", 9, 14, 443},
    {"http://h:4294967376/x", 9, 19, 443},
    {"http://h:99999999999/x", 9, 20, 443},
    {"sc://a.b:80x/", 9, 11, 443},
    {"sc://a.b:80:81/", 9, 11, 443},
    {"sc://a.b:x/", -1, -1, 443},
    {"sc://a.b/p:80", -1, -1, 443},
    {"sc://a.b", -1, -1, 443},
    {"", -1, -1, 443},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.url);
    int64_t b, e;
    vy_url_port_range(c.url, b, e);
    EXPECT_EQ(b, c.start);
    EXPECT_EQ(e, c.end);
    // 443 is the fallback, so every case with a missing, zero, oversized or trailing-junk port
    // expects 443.
    EXPECT_EQ(vy_url_port(c.url, 443), c.port);
  }
}

TEST(VyUrl, Rewriting)
{
  struct Case
  {
    const char *url;
    // Edits the URL in place; replace_rest drops the port because the rest starts at the port's
    // ':', while replace_base keeps it.
    void (*op)(std::string &);
    const char *out;
  } cases[] = {
    {"sc://a.b:8080/x", [](std::string &u) { vy_url_replace_host(u, "c.d"); }, "sc://c.d:8080/x"},
    {"https://a.b/login.php?x=1", [](std::string &u) { vy_url_replace_host(u, "fb.c"); }, "https://fb.c/login.php?x=1"},
    {"https://a.b?q=a:b", [](std::string &u) { vy_url_replace_host(u, "c"); }, "https://c?q=a:b"},
    {"", [](std::string &u) { vy_url_replace_host(u, "c.d"); }, ""},
    {"h/p", [](std::string &u) { vy_url_set_scheme(u, "sc"); }, "sc://h/p"},
    {"xy://h", [](std::string &u) { vy_url_set_scheme(u, "sc"); }, "sc://h"},
    {"xy://h", [](std::string &u) { vy_url_set_scheme(u, "sc://"); }, "sc://h"},
    {"sc://h/x", [](std::string &u) { vy_url_set_port(u, 81); }, "sc://h:81/x"},
    {"sc://h:80/x", [](std::string &u) { vy_url_set_port(u, 81); }, "sc://h:81/x"},
    {"sc://h?q", [](std::string &u) { vy_url_set_port(u, 81); }, "sc://h:81?q"},
    {"sc://h:", [](std::string &u) { vy_url_set_port(u, 81); }, "sc://h:81"},
    {"", [](std::string &u) { vy_url_set_port(u, 81); }, ""},
    {"sc://h:80/x", [](std::string &u) { vy_url_replace_base(u, "ht://g"); }, "ht://g:80/x"},
    {"", [](std::string &u) { vy_url_replace_base(u, "ht://g"); }, ""},
    {"sc://h:80/x", [](std::string &u) { vy_url_replace_rest(u, "/y"); }, "sc://h/y"},
    {"", [](std::string &u) { vy_url_replace_rest(u, "/y"); }, ""},
  };
  for (const auto &c : cases)
  {
    std::string url = c.url;
    c.op(url);
    EXPECT_EQ(url, c.out) << c.url;
  }
}

TEST(VyUrl, Append)
{
  struct Case
  {
    // One '/' joins two non-empty parts unless both bring one ("a/" + "/b" stays "a//b"); an empty
    // side adds no slash.
    const char *url, *part, *out;
  } cases[] = {
    {"a", "b", "a/b"},
    {"a/", "b", "a/b"},
    {"a", "/b", "a/b"},
    {"a/", "/b", "a//b"},
    {"", "b", "b"},
    {"a", "", "a"},
    {"", "", ""},
  };
  for (const auto &c : cases)
  {
    std::string url = c.url;
    vy_url_append(url, c.part);
    EXPECT_EQ(url, c.out);
    // vy_url_join must give the same text as vy_url_append does in place.
    EXPECT_EQ(vy_url_join(c.url, c.part), c.out);
  }
}

TEST(VyUrl, EncodeAndRight)
{
  // Space becomes '+', letters, digits and '.' stay, and other bytes, including '-', '_', '~' and
  // '*', become lowercase %xx.
  EXPECT_EQ(vy_url_encode("a b.c-e"), "a+b.c%2de");
  EXPECT_EQ(vy_url_encode("\xE9"), "%e9");
  EXPECT_EQ(vy_url_encode(""), "");
  EXPECT_EQ(vy_url_encode("-_~*AZaz09"), "%2d%5f%7e%2aAZaz09");
  // Built with an explicit length so that the NUL byte reaches the encoder and must come out as
  // %00.
  EXPECT_EQ(vy_url_encode(std::string("\0/", 2)), "%00%2f");
  EXPECT_EQ(vy_str_right("abc", 5), "abc");
  EXPECT_EQ(vy_str_right("abc", 2), "bc");
  // vy_str_right returns the last n characters, or the whole string when n exceeds its length.
  EXPECT_EQ(vy_str_right("abc", 0), "");
}
