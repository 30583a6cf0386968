/*
 * Plain-text URL helpers that mostly work by first finding the host with vy_url_host_range and
 * then taking a substring, replacing or inserting around it. An empty URL gives the range -1..-1,
 * and then the functions return an empty string or leave the URL as it was. The port helpers build
 * on the host's end: a port range exists only when the host stops at a ':'. Encoding is form-style
 * percent-encoding, and vy_is_ip_address relies on inet_pton.
 */
#include "vyplex/base/vyUrl.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace
{
const char scheme_mark[] = "://";

int64_t host_start_of(const std::string &url)
{
  size_t p = url.size() >= 3 ? url.find(scheme_mark) : std::string::npos;
  return p == std::string::npos ? 0 : static_cast<int64_t>(p + 3);
}

// Locale-independent, unlike isalnum, so every byte of 128 or above counts as not alphanumeric and
// gets percent-encoded.
bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
} // namespace

void vy_url_host_range(const std::string &url, int64_t &host_start, int64_t &host_end)
{
  if (url.empty())
  {
    host_start = host_end = -1;
    return;
  }
  host_start = host_start_of(url);
  // The host ends where the port, the path, the query or the fragment begins, so that
  // a ':' in a path or query is never taken for the start of a port.
  size_t p = url.find_first_of(":/?#", static_cast<size_t>(host_start));
  host_end = p == std::string::npos ? static_cast<int64_t>(url.size()) : static_cast<int64_t>(p);
}

std::string vy_url_host(const std::string &url)
{
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0)
    return std::string();
  return url.substr(b, e - b);
}

void vy_url_replace_host(std::string &url, const std::string &host)
{
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0)
    return;
  url.replace(b, e - b, host);
}

std::string vy_url_base(const std::string &url)
{
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0)
    return std::string();
  return url.substr(0, e);
}

// Takes everything before the first ':' whether or not "://" follows, e.g. "h:80/x" gives "h".
std::string vy_url_scheme(const std::string &url)
{
  size_t p = url.find(':');
  return p == std::string::npos ? std::string() : url.substr(0, p);
}

void vy_url_set_scheme(std::string &url, const std::string &scheme)
{
  std::string s = scheme;
  if (vy_str_right(s, 3) != scheme_mark)
    s += scheme_mark;
  size_t p = url.size() >= 3 ? url.find(scheme_mark) : std::string::npos;
  if (p != std::string::npos)
    url.replace(0, p + 3, s);
  else
    url.insert(0, s);
}

// Adds one '/' only when neither side has one at the join, e.g. "a"+"b" gives "a/b" and "a/"+"b"
// gives "a/b". An empty part changes nothing.
void vy_url_append(std::string &url, const std::string &part)
{
  if (part.empty())
    return;
  if (url.empty())
  {
    url = part;
    return;
  }
  if (url.back() != '/' && part.front() != '/')
    url += '/';
  url += part;
}

std::string vy_url_join(const std::string &url, const std::string &part)
{
  std::string out = url;
  vy_url_append(out, part);
  return out;
}

// Keeps ASCII letters, digits and '.', turns a space into '+' and writes every other byte as '%'
// plus two lowercase hex digits. For example, "a b-c" gives "a+b%2dc", and each byte of a
// multibyte UTF-8 character is encoded on its own.
std::string vy_url_encode(const std::string &text)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text)
  {
    if (is_ascii_alnum(c) || c == '.')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
    {
      out += '%';
      // High nibble first: 0x2d gives '2' then 'd'.
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string vy_str_right(const std::string &s, size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

void vy_url_port_range(const std::string &url, int64_t &start, int64_t &end)
{
  start = end = -1;
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0 || e >= static_cast<int64_t>(url.size()) || url[e] != ':')
    return;
  size_t p = static_cast<size_t>(e) + 1;
  if (p == url.size())
  {
    start = end = static_cast<int64_t>(p);
    return;
  }
  size_t q = p;
  while (q < url.size() && url[q] >= '0' && url[q] <= '9')
    ++q;
  if (q == p)
    return;
  start = static_cast<int64_t>(p);
  end = static_cast<int64_t>(q);
}

uint32_t vy_url_port(const std::string &url, uint32_t default_port)
{
  int64_t b, e;
  vy_url_port_range(url, b, e);
  if (b < 0)
    return default_port;
  // Only a whole port number counts: 1-65535, followed by the path, query, fragment or
  // the end. Anything else (an empty range, an overflow, trailing junk) is no port.
  uint32_t port = 0;
  const char *first = url.data() + b, *last = url.data() + e;
  const std::from_chars_result r = std::from_chars(first, last, port);
  // A zero or a value above 65535 falls back, e.g. "h:0" and "h:70000" both give the default; an
  // overflow of uint32_t makes from_chars fail.
  if (r.ec != std::errc() || r.ptr != last || port < 1 || port > 65535)
    return default_port;
  // e is just past the digits, so "h:80x" gives the default.
  if (e < static_cast<int64_t>(url.size()) && url[e] != '/' && url[e] != '?' && url[e] != '#')
    return default_port;
  return port;
}

void vy_url_set_port(std::string &url, uint32_t port)
{
  if (url.empty())
    return;
  char digits[16];
  snprintf(digits, sizeof(digits), "%u", port);
  int64_t b, e;
  vy_url_port_range(url, b, e);
  if (b >= 0)
  {
    url.replace(b, e - b, digits);
    return;
  }
  int64_t hb, he;
  vy_url_host_range(url, hb, he);
  url.insert(he, std::string(":") + digits);
}

void vy_url_replace_base(std::string &url, const std::string &text)
{
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0)
    return;
  url.replace(0, e, text);
}

std::string vy_url_rest(const std::string &url)
{
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0)
    return std::string();
  return url.substr(e);
}

void vy_url_replace_rest(std::string &url, const std::string &text)
{
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0)
    return;
  url.replace(e, std::string::npos, text);
}

// A URL without "://" comes back whole.
std::string vy_url_strip_scheme(const std::string &url)
{
  int64_t b, e;
  vy_url_host_range(url, b, e);
  if (b < 0)
    return std::string();
  return url.substr(b);
}

bool vy_is_ip_address(const std::string &text)
{
  unsigned char buf[16];
  // inet_pton returns 1 only on a match, and 16 bytes hold an IPv6 address. A bracketed form such
  // as "[::1]" is not accepted.
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}
