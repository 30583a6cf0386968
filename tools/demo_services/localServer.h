// Starting and stopping the demo's CivetWeb servers (the update service, the web seed). A
// server starts with the options given, logs nothing, and listens on the port the system
// picks; it counts as started only once that port is known, and one that cannot tell its port
// is stopped again at once. Call from the thread that owns the server.
#pragma once

struct mg_context;

// options: CivetWeb's name-value pairs, ending with nullptr; they name the listening address
// with port 0. user: CivetWeb's user data of the server. Returns the server and sets port, or
// returns nullptr and leaves port as it was.
mg_context *start_local_server(const char **options, void *user, int &port);
// Stops a started server (nothing when ctx is null) and clears ctx.
void stop_local_server(mg_context *&ctx);
