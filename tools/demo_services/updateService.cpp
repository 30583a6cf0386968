#include "tools/demo_services/updateService.h"

#include "tools/demo_services/localServer.h"

#include <civetweb.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{
void reply(mg_connection *conn, int status, const std::string &body, const char *type = "text/plain; charset=utf-8")
{
  // Every reply closes the connection and states its exact length. Any status other than 200 and
  // 404 is sent with the reason text "Error".
  mg_printf(conn, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", status,
    status == 200 ? "OK" : status == 404 ? "Not Found" : "Error", type, body.size());
  mg_write(conn, body.data(), body.size());
}

std::string query_field(const mg_request_info *info, const char *name)
{
  if (!info->query_string)
    return std::string();
  char value[256];
  int n = mg_get_var(info->query_string, std::strlen(info->query_string), name, value, sizeof value);
  // mg_get_var gives the value's length, or a negative number when the field is absent or does not
  // fit; both cases yield an empty string.
  return n >= 0 ? std::string(value, size_t(n)) : std::string();
}

std::string md5_hex(const std::string &bytes)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i)
  {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

bool read_file(const std::string &path, std::string &bytes)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return true;
}

// The news of the demo: one line per item, "date<TAB>title<TAB>text" (the script splits them).
const char kNews[] =
  "2026-12-15\tThe demo game 1.0 is out\tSix files, a readme and a lot of levels to fetch.\n"
  "2026-12-15\tVersion 2.0 is on its way\tA new readme, level 6 retired, level 7 added.\n"
  "2026-12-15\tEverything runs on this machine\tThe update service, the web seed and statsd listen on 127.0.0.1 only.\n";
} // namespace

UpdateService::UpdateService(const DemoOptions &options) : options_(options) {}

UpdateService::~UpdateService() { stop(); }

bool UpdateService::start(const std::string &serverPem)
{
  tls_ = !serverPem.empty();
  // Port 0 lets the system pick a free port, and CivetWeb's trailing "s" marks the port as TLS.
  // The option list is name, value pairs closed by nullptr.
  std::vector<const char *> opts = {
    "listening_ports", tls_ ? "127.0.0.1:0s" : "127.0.0.1:0", "num_threads", "8", "request_timeout_ms", "30000"};
  if (tls_)
  {
    // TLS 1.2 and newer only ("ssl_protocol_version" 4).
    opts.insert(opts.end(), {"ssl_certificate", serverPem.c_str(), "ssl_protocol_version", "4"});
  }
  opts.push_back(nullptr);
  ctx_ = start_local_server(opts.data(), this, port_);
  if (!ctx_)
    return false;
  mg_set_request_handler(ctx_, "/", &UpdateService::handle, this);
  return true;
}

std::string UpdateService::baseUrl() const
{
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void UpdateService::stop() { stop_local_server(ctx_); }

std::string UpdateService::currentVersion()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.manifests[current_].first;
}

std::string UpdateService::publishNext()
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Stops at the last version: with two manifests, the first call moves from index 0 to 1 and
  // later calls stay on 1. This method and currentVersion index manifests without a size check, so
  // the list must not be empty.
  if (current_ + 1 < options_.manifests.size())
    ++current_;
  return options_.manifests[current_].first;
}

bool UpdateService::manifestBytes(const std::string &version, std::string &bytes)
{
  // Any listed version is found, not only the current one, and its file is read fresh on each
  // call.
  for (const auto &[v, path] : options_.manifests)
    if (v == version)
      return read_file(path, bytes);
  return false;
}

int UpdateService::handle(mg_connection *conn, void *self) { return static_cast<UpdateService *>(self)->answer(conn); }

int UpdateService::answer(mg_connection *conn)
{
  const mg_request_info *info = mg_get_request_info(conn);
  const std::string uri = info->local_uri ? info->local_uri : "";
  const bool post = std::strcmp(info->request_method, "POST") == 0;
  if (post)
  {
    // The body (the launcher's JSON) is read and not needed.
    char sink[4096];
    while (mg_read(conn, sink, sizeof sink) > 0)
    {
    }
  }
  const std::string proj = query_field(info, "proj");

  if (uri == "/launcher/version.php")
    reply(conn, 200, options_.launcherVersion);
  else if (uri == "/launcher/update.php")
    reply(conn, 200, "NOITEM");
  else if (uri == "/vyitem/get_version.php")
    reply(conn, 200, proj == options_.project ? currentVersion() : "NOITEM");
  else if (uri == "/vyitem/get_vyp.php")
  {
    std::string bytes;
    const std::string version = currentVersion();
    // The reply is the manifest's MD5 in lowercase hex, a newline, then its download URL. For
    // project "game" at version "2.0", the URL is the base URL plus "/files/game-2.0.vyp".
    if (proj != options_.project || !manifestBytes(version, bytes))
      reply(conn, 200, "NOITEM");
    else
      reply(conn, 200,
        md5_hex(bytes) + "\n" + baseUrl() + "/files/" + options_.project + "-" + version +
          ".vyp\n");
  }
  else if (uri.rfind("/files/", 0) == 0)
  {
    // "/files/<project>-<version>.vyp": a published manifest, nothing else.
    const std::string name = uri.substr(7);
    const std::string prefix = options_.project + "-";
    std::string bytes;
    // Stripping "/files/" (7 characters) leaves, for example, "game-2.0.vyp". Its 12 characters
    // exceed 5 + 4 for the prefix "game-" and ".vyp", so the version between them, "2.0", cannot
    // be empty.
    if (name.size() > prefix.size() + 4 && name.rfind(prefix, 0) == 0 && name.substr(name.size() - 4) == ".vyp" &&
        manifestBytes(name.substr(prefix.size(), name.size() - prefix.size() - 4), bytes))
      reply(conn, 200, bytes, "application/octet-stream");
    else
      reply(conn, 404, "no such file\n");
  }
  else if (uri == "/news")
    reply(conn, 200, kNews);
  else if (uri == "/demo/publish" && post)
    reply(conn, 200, publishNext());
  else
    reply(conn, 404, "no such endpoint\n");
  // Returning 1 tells CivetWeb that the request has been answered.
  return 1;
}
