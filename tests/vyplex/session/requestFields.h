/*
 * Turns the raw query or body the test server recorded back into name-to-value maps: fields
 * chooses a parser from the method and the content-type header, form and multipart split the text,
 * and decode undoes percent and plus encoding. A name that repeats gets " (again)" appended until
 * it is unique, so no value is lost to overwriting.
 */
#pragma once

// Reads the fields of a recorded request the way a service would: the query of a GET,
// a url-encoded form body, or the parts of a multipart body.
#include "httpsTestServer.h"

#include <map>
#include <string>

namespace requestfields
{
inline int hex(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// '+' becomes a space and %XX a byte when both digits are hex, so "x+y" gives "x y" and "%c3%bc"
// two bytes; a bad or cut-short escape such as "%zz" or a final "%4" stays as written.
inline std::string decode(const std::string &s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
  {
    if (s[i] == '+')
      out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0)
    {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    }
    else
      out += s[i];
  }
  return out;
}

// "a=1&b=2"; a repeated name shows up as a second entry with the suffix " (again)".
inline std::map<std::string, std::string> form(const std::string &text)
{
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size())
  {
    size_t end = text.find('&', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string pair = text.substr(at, end - at);
    const size_t eq = pair.find('=');
    std::string name = decode(pair.substr(0, eq));
    // A pair without '=' counts as a name with an empty value; decoding comes after the split, so
    // an encoded %3d never splits a pair.
    const std::string value = eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1));
    while (out.count(name))
      name += " (again)";
    out[name] = value;
    at = end + 1;
  }
  return out;
}

inline std::map<std::string, std::string> multipart(const std::string &body, const std::string &boundary)
{
  std::map<std::string, std::string> out;
  const std::string delimiter = "--" + boundary;
  size_t at = body.find(delimiter);
  while (at != std::string::npos)
  {
    at += delimiter.size();
    if (body.compare(at, 2, "--") == 0)
      break;
    const size_t headEnd = body.find("\r\n\r\n", at);
    const size_t next = body.find("\r\n" + delimiter, headEnd == std::string::npos ? at : headEnd);
    if (headEnd == std::string::npos || next == std::string::npos)
    {
      out["(malformed)"] = body.substr(at);
      break;
    }
    const std::string head = body.substr(at, headEnd - at);
    const size_t n = head.find("name=\"");
    std::string name = n == std::string::npos ? "(unnamed)" : head.substr(n + 6, head.find('"', n + 6) - n - 6);
    while (out.count(name))
      name += " (again)";
    out[name] = body.substr(headEnd + 4, next - headEnd - 4);
    // Steps past the CRLF so at lands on the next delimiter, which the loop top then skips.
    at = next + 2;
  }
  return out;
}

inline std::map<std::string, std::string> fields(const testsupport::HttpRequest &r)
{
  if (r.method == "GET")
    return form(r.query);
  auto type = r.headers.find("content-type");
  const std::string ct = type == r.headers.end() ? std::string() : type->second;
  const size_t b = ct.find("boundary=");
  if (ct.rfind("multipart/form-data", 0) == 0 && b != std::string::npos)
    return multipart(r.body, ct.substr(b + 9));
  return form(r.body);
}
} // namespace requestfields
