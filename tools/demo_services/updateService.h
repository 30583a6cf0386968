// The demo's update service: the launcher's and the game's endpoints on 127.0.0.1, answered
// from the published demo versions, plus the demo's own news and release endpoints.
#pragma once

#include "tools/demo_services/demoOptions.h"

#include <mutex>
#include <string>

struct mg_context;
struct mg_connection;

class UpdateService
{
public:
  explicit UpdateService(const DemoOptions &options);
  ~UpdateService();
  UpdateService(const UpdateService &) = delete;
  UpdateService &operator=(const UpdateService &) = delete;

  // Listens on 127.0.0.1 and a free port: over HTTPS with the server key and certificate of
  // `serverPem` (PEM, key first), else plain HTTP; false when CivetWeb cannot start.
  bool start(const std::string &serverPem = std::string());
  void stop();
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (or "http://..." without TLS): the base of every endpoint.
  std::string baseUrl() const;

  // The version that is current now.
  std::string currentVersion();
  // Makes the next published version current (the last one stays current); gives it.
  std::string publishNext();
  // The manifest bytes of a version; false when there is no such version or it cannot be read.
  bool manifestBytes(const std::string &version, std::string &bytes);

private:
  static int handle(mg_connection *conn, void *self);
  int answer(mg_connection *conn);

  const DemoOptions &options_;
  mg_context *ctx_ = nullptr;
  int port_ = 0;
  bool tls_ = false;
  std::mutex mutex_;
  size_t current_ = 0;
};
