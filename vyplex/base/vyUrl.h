// URL functions of the updater library: plain byte searches on the URL text (no full
// parser) for the scheme, host, port and base, path joining and form encoding.
//
// The host starts after the first "://" (or at 0 without one) and ends at the first
// ':', '/', '?' or '#' after its start (or at the end). Positions are byte offsets;
// -1 means "no such position".
#pragma once

#include <cstdint>
#include <string>

void vy_url_host_range(const std::string &url, int64_t &host_start, int64_t &host_end);
std::string vy_url_host(const std::string &url);
// Whether the text is an IPv4 or IPv6 address (not a host name).
bool vy_is_ip_address(const std::string &text);
void vy_url_replace_host(std::string &url, const std::string &host);
std::string vy_url_base(const std::string &url);
std::string vy_url_scheme(const std::string &url);
void vy_url_set_scheme(std::string &url, const std::string &scheme);
void vy_url_append(std::string &url, const std::string &part);
std::string vy_url_join(const std::string &url, const std::string &part);
std::string vy_url_encode(const std::string &text);
std::string vy_str_right(const std::string &s, size_t n);

void vy_url_port_range(const std::string &url, int64_t &start, int64_t &end);
// The port 1-65535 of the port range when it is followed by '/', '?', '#' or the end;
// otherwise (no range, empty, out of range, trailing junk) the default.
uint32_t vy_url_port(const std::string &url, uint32_t default_port);
void vy_url_set_port(std::string &url, uint32_t port);
void vy_url_replace_base(std::string &url, const std::string &text);
std::string vy_url_rest(const std::string &url);
void vy_url_replace_rest(std::string &url, const std::string &text);
std::string vy_url_strip_scheme(const std::string &url);
