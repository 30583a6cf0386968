// StatWebServer: a small local web server that shows the state of every game project in a
// browser. It serves the status page ("launcher-status.html", and "webui.html" at the root)
// from the launcher's mounted resources and answers each WebSocket message with a JSON
// snapshot of all projects and their peers. It runs on CivetWeb's own threads.
//
// Access: it listens on 127.0.0.1 only, every address lies below a random token
// (http://127.0.0.1:<port>/<token>/launcher-status, WebSocket /<token>/ws; the address is
// logged at start), requests with another Host header and WebSocket connections from another
// Origin are refused, and nothing but the two pages is served (no folder serving). Idle
// clients cannot take every worker: a socket that sends no request within 5 s is dropped, a
// quiet WebSocket that answers no ping either is dropped, at most 16 WebSockets are open at
// once. A message over 128 KiB ends its connection before its payload is read, and so do
// unmasked frames and frames with reserved bits (the WebSocket is served by
// websocket::Endpoint). The
// snapshot is built on the main thread (the projects are the main thread's); a server thread
// waits for it, and replies are built one at a time.
//
// Nothing starts it unless the setting VELKRIN_STATUS_WEB_PORT (environment; a port, 0 for any
// free one) asks for it at the end of application init; the exit sequence stops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MountedResources;
class IVyplex2DownloaderProject;

class StatWebServer
{
public:
  // Starts the server once, on 127.0.0.1:port (0: any free port), serving pages from the table.
  static void start(MountedResources *mounts, uint16_t port);
  // Stops it when running. Main thread.
  static void stop();
  static bool running();
  // The status page's address while listening ("" otherwise).
  static std::string statusPageUrl();
};

// Starts the server when the setting asks for it (application init).
void start_stat_web_server_from_setting();

// The JSON status array of the projects, in order: false (with the log line) when one has no
// library project. Main thread.
bool write_projects_status(const std::vector<IVyplex2DownloaderProject *> &projects, std::string &out);
// The same for every project of the registry. Main thread.
bool write_registry_status(std::string &out);
