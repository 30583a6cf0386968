// Checks of the peers and web seeds that scripts hand to the downloader: a peer is a host name
// or an IPv4/IPv6 address with a port 1-65535; a web seed is an http or https URL naming such a
// host (no user part), with an optional port and path.
#pragma once

#include <string_view>

// A DNS host name (letters, digits and hyphens in dot-separated labels of 1-63 characters,
// 253 at most, no label starting or ending with a hyphen), an IPv4 address, or an IPv6
// address (bare or in brackets).
bool is_valid_peer_host(std::string_view host);
bool is_valid_peer_port(long long port);
bool is_valid_seed_url(std::string_view url);
