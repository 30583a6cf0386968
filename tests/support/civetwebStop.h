// A prompt stop of the CivetWeb servers that tests start on 127.0.0.1 or 127.0.0.2, so that a
// test does not wait out each server's accept-loop poll.
#pragma once

struct mg_context;

namespace testsupport
{
// Stops a CivetWeb server without waiting out its accept loop's poll (up to two seconds per
// server): while mg_stop runs, a helper connects to each listening port every few
// milliseconds, which wakes the loop so that it sees the stop at once. listen_address is the
// loopback address the server listens on ("127.0.0.1" or "127.0.0.2").
void stop_civetweb_promptly(mg_context *ctx, const char *listen_address);
} // namespace testsupport
