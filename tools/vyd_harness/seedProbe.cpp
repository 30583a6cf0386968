/*
 * For each web seed, builds the URL of the torrent's first file that has bytes and is not a pad
 * file, placed under the seed's project and version folder. It then asks every seed for that
 * file's first byte at once through one libcurl multi handle. Each Transfer ties an easy handle to
 * its SeedProbe through CURLOPT_PRIVATE, so conclude can write ok, httpError or reason back to the
 * right probe when libcurl reports it done. probe_all owns every handle and frees them all however
 * its loop ends.
 */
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
  // Returning 0 makes libcurl abort the transfer with CURLE_WRITE_ERROR. conclude treats that as
  // success once a byte has arrived.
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
    // Each path component is escaped on its own so the slashes stay separators: "a b/c" becomes
    // "a%20b/c".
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

// One probe's transfer: the first byte of the file, with its own time limits.
struct Transfer
{
  SeedProbe *probe = nullptr;
  CURL *curl = nullptr;
  size_t got = 0;
  char message[CURL_ERROR_SIZE] = {};
};

bool prepare(Transfer &t)
{
  t.curl = curl_easy_init();
  if (!t.curl)
  {
    t.probe->reason = "cannot start a transfer";
    return false;
  }
  CURL *curl = t.curl;
  curl_easy_setopt(curl, CURLOPT_URL, t.probe->url.c_str());
  // Only byte 0 is asked for. A 206 partial answer and a 200 whole-file answer are both accepted
  // later.
  curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_first);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t.got);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.message);
  // Lets conclude find this Transfer again from the finished easy handle.
  curl_easy_setopt(curl, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Both the first request and any redirect are limited to HTTP and HTTPS.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  return true;
}

void conclude(Transfer &t, CURLcode code)
{
  SeedProbe &p = *t.probe;
  long status = 0, osError = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(t.curl, CURLINFO_OS_ERRNO, &osError);
  // A write error after a byte arrived means take_first cut off a seed that ignored the range,
  // which is not a failure.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.got > 0))
  {
    // The system's word first ("Connection refused"), then libcurl's account.
    p.reason = *t.message ? t.message : curl_easy_strerror(code);
    if (osError != 0)
      p.reason = std::string(std::strerror(int(osError))) + ": " + p.reason;
    return;
  }
  // An answer with any other status, such as 404, becomes "HTTP 404 for <url>".
  if (status != 200 && status != 206)
  {
    p.httpError = true;
    p.reason = "HTTP " + std::to_string(status) + " for " + p.url;
    return;
  }
  p.ok = true;
}

// Runs every probe at once; ends them all when `stopped` says so.
void probe_all(std::vector<SeedProbe> &probes, const std::function<bool()> &stopped)
{
  CURLM *multi = curl_multi_init();
  if (!multi)
  {
    for (SeedProbe &p : probes)
      p.reason = "cannot start a transfer";
    return;
  }
  // The vector is sized once and never grows, so the Transfer pointers stored in each handle stay
  // valid. The probes vector must likewise not be resized while this runs.
  std::vector<Transfer> transfers(probes.size());
  int running = 0;
  for (size_t i = 0; i < probes.size(); ++i)
  {
    transfers[i].probe = &probes[i];
    // running counts only handles actually added. A probe whose prepare failed already carries its
    // reason.
    if (prepare(transfers[i]) && curl_multi_add_handle(multi, transfers[i].curl) == CURLM_OK)
      ++running;
  }
  while (running > 0)
  {
    if (stopped && stopped())
    {
      // Only unfinished probes that have no reason yet are marked; finished probes keep their
      // result.
      for (Transfer &t : transfers)
        if (t.curl && !t.probe->ok && t.probe->reason.empty())
          t.probe->reason = "stopped";
      break;
    }
    int active = 0;
    if (curl_multi_perform(multi, &active) != CURLM_OK)
      break;
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(multi, &left))
    {
      if (m->msg != CURLMSG_DONE)
        continue;
      Transfer *t = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
      if (t)
        conclude(*t, m->data.result);
      // Each finished transfer lowers the count once, and the loop ends when none remain.
      --running;
    }
    if (running > 0)
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  // Each handle is removed from the multi handle before it is freed, and the multi handle is freed
  // last.
  for (Transfer &t : transfers)
    if (t.curl)
    {
      curl_multi_remove_handle(multi, t.curl);
      curl_easy_cleanup(t.curl);
    }
  curl_multi_cleanup(multi);
}
} // namespace

std::vector<SeedProbe> harness_probe_seeds(const std::vector<std::string> &seeds,
  const std::vector<unsigned char> &manifestBytes, const std::string &project, const std::string &version,
  const std::function<bool()> &stopped)
{
  std::vector<SeedProbe> out;
  lt::error_code ec;
  lt::torrent_info info(lt::span<const char>(reinterpret_cast<const char *>(manifestBytes.data()),
                          std::ptrdiff_t(manifestBytes.size())),
    ec, lt::from_span);
  // A manifest that does not parse as a torrent yields an empty list, and no seed is asked.
  if (ec)
    return out;
  // The web seed asks for the torrent's own paths ("<name>/<path>", or the name alone
  // for a torrent of one file).
  const lt::file_storage &files = info.orig_files();
  std::string path;
  // Skips empty files and pad files, which give no byte to fetch. If every file is one of these,
  // path stays empty and the result is empty.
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
    out.push_back(p);
  }
  // out is complete before probing, because the transfers hold pointers into it.
  probe_all(out, stopped);
  return out;
}
