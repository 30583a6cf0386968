/*
 * Starts a CivetWeb server that writes no log, reads back the port it got, and stops it if no port
 * is reported.
 */
#include "tools/demo_services/localServer.h"

#include <civetweb.h>

namespace
{
// A nonzero return tells CivetWeb the message was handled, so nothing is logged.
int quiet(const mg_connection *, const char *) { return 1; }
} // namespace

mg_context *start_local_server(const char **options, void *user, int &port)
{
  mg_callbacks callbacks{};
  callbacks.log_message = &quiet;
  mg_context *ctx = mg_start(&callbacks, user, options);
  if (!ctx)
    return nullptr;
  // Asks for up to two listening ports and uses the first.
  mg_server_port ports[2] = {};
  if (mg_get_server_ports(ctx, 2, ports) < 1 || ports[0].port <= 0)
  {
    mg_stop(ctx);
    return nullptr;
  }
  port = ports[0].port;
  return ctx;
}

void stop_local_server(mg_context *&ctx)
{
  if (ctx)
    mg_stop(ctx);
  ctx = nullptr;
}
