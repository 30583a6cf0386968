// URL splitting of any bytes: the ranges lie inside the URL, the pieces put back
// together give the URL, and re-hosting with the same host changes nothing.
#include "vyplex/base/vyUrl.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string url(reinterpret_cast<const char *>(data), size);
  int64_t hb, he, pb, pe;
  vy_url_host_range(url, hb, he);
  vy_url_port_range(url, pb, pe);
  const int64_t n = static_cast<int64_t>(url.size());
  if (url.empty() ? (hb != -1 || he != -1) : (hb < 0 || hb > he || he > n))
    abort();
  if (pb != -1 && (pb <= he || pb > pe || pe > n))
    abort();
  if (vy_url_base(url) + vy_url_rest(url) != url)
    abort();
  std::string host = vy_url_host(url);
  if (host.find_first_of(":/?#") != std::string::npos)
    abort();
  std::string same = url;
  vy_url_replace_host(same, host);
  if (same != url)
    abort();
  std::string ported = url;
  vy_url_set_port(ported, 8080);
  // The new port reads back whenever it is a whole port: followed by the path, query,
  // fragment or the end ("sch:/s/" gets ":8080" before its bare ':', "h:1'x" keeps its junk).
  int64_t qb, qe;
  vy_url_port_range(ported, qb, qe);
  const bool whole = qb >= 0 && (qe == int64_t(ported.size()) || ported[size_t(qe)] == '/' ||
                                 ported[size_t(qe)] == '?' || ported[size_t(qe)] == '#');
  if (!url.empty() && whole && vy_url_port(ported, 0) != 8080)
    abort();
  vy_url_encode(url);
  return 0;
}
