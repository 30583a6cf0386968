// Pre-resolution of request hosts through configured DNS servers (c-ares), handed to
// libcurl as resolve entries.
#include "vyplex/session/vyHttp.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"

#include <arpa/inet.h>
#include <ares.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>

namespace
{
std::string url_host(const std::string &url)
{
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = start;
  while (end < url.size() && url[end] != '\0' && url[end] != ':' && url[end] != '/' && end - start < 255)
    ++end;
  return url.substr(start, end - start);
}

// c-ares's library set-up keeps a plain user count: its init and clean-up calls from
// many request threads are serialised here.
std::mutex g_ares_library;

bool library_init()
{
  std::lock_guard<std::mutex> g(g_ares_library);
  return ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
}

void library_cleanup()
{
  std::lock_guard<std::mutex> g(g_ares_library);
  ares_library_cleanup();
}

struct Lookup
{
  std::string url;
  std::vector<std::string> *entries;
};

void lookup_done(void *arg, int status, int, hostent *entry)
{
  Lookup *l = static_cast<Lookup *>(arg);
  if (status != ARES_SUCCESS || !entry)
  {
    vy_log("%s: %s", l->url.c_str(), ares_strerror(status));
    return;
  }
  const std::string host = url_host(l->url);
  const int port = vy_http_url_port(l->url);
  for (char **a = entry->h_addr_list; a && *a; ++a)
  {
    char text[64] = {};
    if (!inet_ntop(entry->h_addrtype, *a, text, sizeof(text)))
      continue;
    char line[512];
    snprintf(line, sizeof(line), "%s:%d:%s", host.c_str(), port, text);
    l->entries->push_back(line);
  }
}
} // namespace

int vy_http_url_port(const std::string &url)
{
  // A port given in the URL is the one libcurl connects to, so the entry must carry it.
  size_t start = url.find("://");
  std::string scheme = start == std::string::npos ? "https" : url.substr(0, std::min<size_t>(start, 15));
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = start;
  while (end < url.size() && url[end] != ':' && url[end] != '/' && url[end] != '?' && url[end] != '#')
    ++end;
  if (end < url.size() && url[end] == ':')
  {
    long port = strtol(url.c_str() + end + 1, nullptr, 10);
    if (port > 0 && port < 65536)
      return int(port);
  }
  // Known schemes by table: getservbyname is not thread-safe.
  return scheme == "http" ? 80 : 443;
}

std::vector<std::string> vy_http_preresolve(const std::set<std::string> &urls, const std::set<std::string> &servers)
{
  std::vector<std::string> entries;
  if (urls.empty() || servers.empty() || !library_init())
    return entries;
  const std::string csv = vy_join_set_char(servers, ',');
  ares_channel channel = nullptr;
  std::vector<Lookup> lookups;
  lookups.reserve(urls.size());
  if (ares_init(&channel) == ARES_SUCCESS)
  {
    if (ares_set_servers_ports_csv(channel, csv.c_str()) == ARES_SUCCESS)
    {
      for (const std::string &url : urls)
      {
        lookups.push_back({url, &entries});
        ares_gethostbyname(channel, url_host(url).c_str(), AF_INET, &lookup_done, &lookups.back());
      }
      // Wait on the channel's sockets with poll (no descriptor limit), until no query
      // is left; c-ares's own time-outs and tries bound the wait.
      for (;;)
      {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        int n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i)
        {
          short events = 0;
          if (ARES_GETSOCK_READABLE(bits, i))
            events |= POLLIN;
          if (ARES_GETSOCK_WRITABLE(bits, i))
            events |= POLLOUT;
          if (events)
            fds[n++] = pollfd{socks[i], events, 0};
        }
        if (n == 0)
          break;
        timeval tv{}, *wait = ares_timeout(channel, nullptr, &tv);
        const int ms = wait ? int(wait->tv_sec * 1000 + wait->tv_usec / 1000) : 1000;
        const int ready = poll(fds, nfds_t(n), ms);
        if (ready <= 0)
        {
          ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
          continue;
        }
        for (int i = 0; i < n; ++i)
        {
          const ares_socket_t rd = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
          const ares_socket_t wr = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
          if (rd != ARES_SOCKET_BAD || wr != ARES_SOCKET_BAD)
            ares_process_fd(channel, rd, wr);
        }
      }
    }
    ares_destroy(channel);
  }
  library_cleanup();
  return entries;
}
