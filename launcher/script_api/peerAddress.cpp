/*
 * Syntax checks of peer hosts, ports and web seed URLs. is_valid_seed_url splits a URL into
 * scheme, authority, host and port, then hands the host to is_valid_peer_host. That function tries
 * inet_pton for IPv4 and IPv6 and then the host-name rules. Only the text is read; nothing is
 * resolved.
 */
#include "launcher/script_api/peerAddress.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>

namespace
{
bool is_address(std::string_view text, int family)
{
  // Longer texts are refused before they are copied; the 16-byte buffer holds an IPv6 address.
  if (text.empty() || text.size() > 64)
    return false;
  unsigned char buf[16];
  return inet_pton(family, std::string(text).c_str(), buf) == 1;
}

bool is_host_name(std::string_view host)
{
  if (host.empty() || host.size() > 253)
    return false;
  size_t start = 0;
  // Each pass checks one dot-separated label, and after the last label start passes the end. A
  // trailing dot or "a..b" yields an empty label and is refused.
  while (start <= host.size())
  {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos)
      end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
        return false;
    start = end + 1;
  }
  // All-numeric names are addresses or nothing ("1.2.3" is refused).
  bool digitsAndDots = true;
  for (char c : host)
    digitsAndDots = digitsAndDots && (std::isdigit(static_cast<unsigned char>(c)) || c == '.');
  return !digitsAndDots;
}
} // namespace

bool is_valid_peer_host(std::string_view host)
{
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return is_address(host.substr(1, host.size() - 2), AF_INET6);
  return is_address(host, AF_INET) || is_address(host, AF_INET6) || is_host_name(host);
}

bool is_valid_peer_port(long long port) { return port >= 1 && port <= 65535; }

bool is_valid_seed_url(std::string_view url)
{
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size())
      return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
        return false;
    return true;
  };
  std::string_view rest;
  if (starts("http://"))
    rest = url.substr(7);
  else if (starts("https://"))
    rest = url.substr(8);
  else
    return false;
  // Spaces, control characters and DEL anywhere in the URL refuse it.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      return false;
  // The authority runs up to the first '/', '?' or '#', or to the end.
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return false;
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[')
  {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return false;
    // The host keeps its brackets so that is_valid_peer_host sees the bracketed form.
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty())
    {
      if (after.front() != ':')
        return false;
      port = after.substr(1);
      if (port.empty())
        return false;
    }
  }
  else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos)
  {
    // Without brackets the last ':' splits off the port: "host:8080" gives host "host" and port
    // "8080".
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty())
      return false;
  }
  if (!port.empty())
  {
    // At most five digits, and then 1-65535: "99999" and "0" both fail.
    if (port.size() > 5)
      return false;
    long long value = 0;
    for (char c : port)
    {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return false;
      value = value * 10 + (c - '0');
    }
    if (!is_valid_peer_port(value))
      return false;
  }
  return is_valid_peer_host(host);
}
