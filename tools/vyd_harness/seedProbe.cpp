#include "tools/vyd_harness/seedProbe.h"

#include "vyplex/base/vyUrl.h"

#include <curl/curl.h>
#include <cstring>
#include <libtorrent/torrent_info.hpp>

namespace
{
// Takes the first byte; anything more ends the transfer (a seed that ignores the
// range sends the whole file).
size_t take_first(char *, size_t size, size_t count, void *user)
{
  size_t &got = *static_cast<size_t *>(user);
  got += size * count;
  return got > 1 ? 0 : size * count;
}

// The URL the web seed asks for the torrent path (its components escaped), below base.
std::string file_url(const std::string &base, const std::string &torrentPath)
{
  std::string url = base;
  if (url.empty() || url.back() != '/')
    url += '/';
  size_t start = 0;
  for (;;)
  {
    const size_t slash = torrentPath.find('/', start);
    const std::string part = torrentPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (char *e = curl_easy_escape(nullptr, part.c_str(), int(part.size())))
    {
      url += e;
      curl_free(e);
    }
    if (slash == std::string::npos)
      break;
    url += '/';
    start = slash + 1;
  }
  return url;
}

void probe(SeedProbe &p)
{
  CURL *curl = curl_easy_init();
  if (!curl)
  {
    p.reason = "cannot start a transfer";
    return;
  }
  size_t got = 0;
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_first);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  const CURLcode code = curl_easy_perform(curl);
  long status = 0, osError = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && got > 0))
  {
    // The system's word first ("Connection refused"), then libcurl's account.
    p.reason = *message ? message : curl_easy_strerror(code);
    if (osError != 0)
      p.reason = std::string(std::strerror(int(osError))) + ": " + p.reason;
    return;
  }
  if (status != 200 && status != 206)
  {
    p.httpError = true;
    p.reason = "HTTP " + std::to_string(status) + " for " + p.url;
    return;
  }
  p.ok = true;
}
} // namespace

std::vector<SeedProbe> harness_probe_seeds(const std::vector<std::string> &seeds,
  const std::vector<unsigned char> &manifestBytes, const std::string &project, const std::string &version)
{
  std::vector<SeedProbe> out;
  lt::error_code ec;
  lt::torrent_info info(lt::span<const char>(reinterpret_cast<const char *>(manifestBytes.data()),
                          std::ptrdiff_t(manifestBytes.size())),
    ec, lt::from_span);
  if (ec)
    return out;
  // The web seed asks for the torrent's own paths ("<name>/<path>", or the name alone
  // for a torrent of one file).
  const lt::file_storage &files = info.orig_files();
  std::string path;
  for (const lt::file_index_t i : files.file_range())
    if (files.file_size(i) > 0 && !files.pad_file_at(i))
    {
      path = files.file_path(i);
      break;
    }
  if (path.empty())
    return out;
  for (const std::string &seed : seeds)
  {
    SeedProbe p;
    p.seed = seed;
    std::string base = seed;
    vy_url_append(base, project);
    vy_url_append(base, version);
    p.url = file_url(base, path);
    probe(p);
    out.push_back(p);
  }
  return out;
}
