/*
 * Measures a torrent's download rates for the peer balancer and keeps its URL seeds, all through
 * the libtorrent handle. measure reads the torrent status and peer list, then ratesOf splits the
 * rate of web seed connections among seed URLs. It does this by matching each connection's remote
 * endpoint against the endpoints endpointsOf resolves from the URL's host and port, cached in
 * resolved and aged by measurement count. A one-file torrent's seed URLs are given to the library
 * in a longer form, and givenUrls maps that form back so webSeeds lists URLs as given.
 */
#include "vyplex/downloader/vydTorrentSeeds.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <set>

namespace
{
// A v4-mapped v6 address compares as the v4 address it carries.
lt::tcp::endpoint normalised(const lt::tcp::endpoint &ep)
{
  // Without this, a connection reported as a v4-mapped v6 address would never equal the plain v4
  // endpoint resolved for the same host.
  lt::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return lt::tcp::endpoint(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()), ep.port());
  return ep;
}
} // namespace

// An empty resolver is replaced by systemResolve, so resolver can be called without a check.
VydTorrentSeeds::VydTorrentSeeds(lt::torrent_handle handle, Resolver resolver) :
  handle(std::move(handle)), resolver(resolver ? std::move(resolver) : Resolver(&VydTorrentSeeds::systemResolve))
{}

std::string VydTorrentSeeds::libraryUrl(const std::string &url)
{
  std::shared_ptr<const lt::torrent_info> info;
  // torrent_file throws on an invalid handle; then info stays null and the URL comes back
  // unchanged.
  try
  {
    info = handle.torrent_file();
  }
  catch (const std::exception &)
  {}
  // url.empty() is tested first so out.back() below never reads an empty string; a torrent of more
  // than one file takes the seed URL as it is.
  if (url.empty() || !info || info->num_files() != 1)
    return url;
  // Path characters other than the unreserved ones and '/' are percent-encoded.
  static const char digits[] = "0123456789ABCDEF";
  std::string out = url;
  if (out.back() != '/')
    out += '/';
  // orig_files gives the path as the torrent names it. Every other byte becomes '%' and two hex
  // digits: a space (0x20) gives c >> 4 = 2 and c & 15 = 0, so "%20".
  for (unsigned char c : info->orig_files().file_path(lt::file_index_t(0)))
  {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
      out += char(c);
    else
    {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::vector<std::string> VydTorrentSeeds::webSeeds()
{
  try
  {
    std::vector<std::string> out;
    // A URL added in its short form is listed as it was given, not as the library holds it.
    for (const std::string &url : handle.url_seeds())
    {
      auto given = givenUrls.find(url);
      out.push_back(given == givenUrls.end() ? url : given->second);
    }
    return out;
  }
  catch (const std::exception &)
  {
    return {};
  }
}

void VydTorrentSeeds::addWebSeed(const std::string &url)
{
  try
  {
    // Only a form that differs is recorded, so givenUrls holds just the one-file torrents'
    // mappings.
    const std::string form = libraryUrl(url);
    if (form != url)
      givenUrls[form] = url;
    handle.add_url_seed(form);
  }
  catch (const std::exception &)
  {}
}

void VydTorrentSeeds::removeWebSeed(const std::string &url)
{
  try
  {
    // The URL given to addWebSeed turns into the same library form here, so the seed added is the
    // one removed.
    handle.remove_url_seed(libraryUrl(url));
  }
  catch (const std::exception &)
  {}
}

void VydTorrentSeeds::addTracker(const std::string &url)
{
  try
  {
    handle.add_tracker(lt::announce_entry(url));
  }
  catch (const std::exception &)
  {}
}

VydTickRates VydTorrentSeeds::measure()
{
  // Counted first, even when the handle throws, so the resolve cache in endpointsOf ages once per
  // call.
  ++measures;
  bool downloading = false, seeding = false;
  std::vector<lt::peer_info> peers;
  std::vector<std::string> seeds;
  try
  {
    lt::torrent_status st = handle.status({});
    // A paused torrent receives nothing and is not balanced, whatever state it was left in.
    const bool paused = bool(st.flags & lt::torrent_flags::paused);
    downloading = st.state == lt::torrent_status::downloading && !paused;
    seeding = (st.state == lt::torrent_status::finished || st.state == lt::torrent_status::seeding) && !paused;
    // An exception from the status, the peer list or the seed list gives empty rates with
    // downloading and seeding false.
    handle.get_peer_info(peers);
    seeds = webSeeds();
  }
  catch (const std::exception &)
  {
    return VydTickRates{};
  }
  VydTickRates rates = ratesOf(peers, seeds);
  rates.downloading = downloading;
  rates.seeding = seeding;
  return rates;
}

VydTickRates VydTorrentSeeds::ratesOf(const std::vector<lt::peer_info> &peers, const std::vector<std::string> &seeds)
{
  VydTickRates rates;
  rates.seeds.reserve(seeds.size());
  // Pointers into resolved, or to the static none, stay valid while later URLs are resolved, since
  // std::map insertion moves no existing node.
  std::vector<const Endpoints *> seedEndpoints;
  for (const std::string &url : seeds)
  {
    rates.seeds.emplace_back(url, 0);
    seedEndpoints.push_back(&endpointsOf(url));
  }
  std::vector<size_t> matches;
  for (const lt::peer_info &peer : peers)
  {
    // A negative speed counts as 0.
    uint64_t rate = peer.payload_down_speed > 0 ? uint64_t(peer.payload_down_speed) : 0;
    if (peer.connection_type != lt::peer_info::web_seed)
    {
      rates.p2p += rate;
      continue;
    }
    // Every web seed connection adds to http, including one that matches no seed URL.
    rates.http += rate;
    lt::tcp::endpoint remote = normalised(peer.ip);
    matches.clear();
    for (size_t i = 0; i < seeds.size(); ++i)
      if (std::find(seedEndpoints[i]->begin(), seedEndpoints[i]->end(), remote) != seedEndpoints[i]->end())
        matches.push_back(i);
    if (matches.empty())
      continue;
    // The remainder goes one unit each to the first matches: 10 over 3 URLs gives 4, 3 and 3, so
    // the shares add up to the rate.
    uint64_t share = rate / matches.size(), rest = rate % matches.size();
    for (size_t k = 0; k < matches.size(); ++k)
    {
      rates.seeds[matches[k]].second += share + (k < rest ? 1 : 0);
      rates.connectedSeeds.insert(seeds[matches[k]]);
    }
  }
  return rates;
}

const VydTorrentSeeds::Endpoints &VydTorrentSeeds::endpointsOf(const std::string &url)
{
  static const Endpoints none;
  std::string host;
  uint16_t port = 0;
  if (!hostAndPort(url, host, port))
    return none;
  std::string key = host + '\n' + std::to_string(port);
  auto it = resolved.find(key);
  // With kResolveLifetime 300, a result made at measure 5 is reused through measure 304 and asked
  // again at 305. An empty result is cached as well.
  if (it != resolved.end() && measures - it->second.at < kResolveLifetime)
    return it->second.endpoints;
  Resolved r;
  for (const lt::tcp::endpoint &ep : resolver(host, port))
    r.endpoints.push_back(normalised(ep));
  r.at = measures;
  return resolved.insert_or_assign(key, std::move(r)).first->second.endpoints;
}

bool VydTorrentSeeds::hostAndPort(const std::string &url, std::string &host, uint16_t &port)
{
  // Without "://" the authority starts at the URL's first character and the scheme is empty, so
  // the port defaults to 80.
  size_t mark = url.find("://");
  std::string scheme = mark == std::string::npos ? std::string() : url.substr(0, mark);
  size_t start = mark == std::string::npos ? 0 : mark + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Only what follows the last '@' is kept, dropping any user part.
  size_t at = authority.rfind('@');
  if (at != std::string::npos)
    authority.erase(0, at + 1);
  std::string portText;
  // A bracketed host: "[h]:8443" gives host h and port text "8443"; anything after ']' other than
  // ":port" fails.
  if (!authority.empty() && authority[0] == '[')
  {
    size_t close = authority.find(']');
    if (close == std::string::npos)
      return false;
    host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty())
    {
      if (after[0] != ':')
        return false;
      portText = after.substr(1);
    }
  }
  else
  {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos)
      portText = authority.substr(colon + 1);
  }
  if (host.empty())
    return false;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  unsigned long value = scheme == "https" ? 443 : 80;
  if (!portText.empty())
  {
    // At most five digits keeps std::stoul from throwing or overflowing; 0 and values above 65535
    // still fail. An empty port text after ':' keeps the default.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = std::stoul(portText);
    if (value == 0 || value > 65535)
      return false;
  }
  port = uint16_t(value);
  return true;
}

VydTorrentSeeds::Endpoints VydTorrentSeeds::systemResolve(const std::string &host, uint16_t port)
{
  Endpoints out;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is the port in decimal, so AI_NUMERICSERV avoids a service lookup; SOCK_STREAM
  // asks only for stream addresses.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
    return out;
  for (addrinfo *ai = list; ai; ai = ai->ai_next)
  {
    lt::tcp::endpoint ep;
    // ai_addrlen is checked before the cast so a short record is never read; the port comes from
    // the argument, not the record.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in))
    {
      const auto *sa = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
      boost::asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sa->sin_addr, b.size());
      ep = lt::tcp::endpoint(boost::asio::ip::address_v4(b), port);
    }
    else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6))
    {
      const auto *sa = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr);
      boost::asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sa->sin6_addr, b.size());
      ep = lt::tcp::endpoint(boost::asio::ip::address_v6(b, sa->sin6_scope_id), port);
    }
    else
      continue;
    // The same address may come back more than once; each is kept once.
    if (std::find(out.begin(), out.end(), ep) == out.end())
      out.push_back(ep);
  }
  freeaddrinfo(list);
  return out;
}
