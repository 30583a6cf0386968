// The socket of a CivetWeb connection. CivetWeb does not hand out its sockets; a connection's
// socket is the one of this process whose local and remote addresses are the request's.
#pragma once

struct mg_request_info;

namespace websocket
{
// The descriptor of the connection's IPv4 socket, found among the process's open descriptors;
// -1 when there is none. It stays CivetWeb's: the caller duplicates it to keep it.
int connectionSocket(const mg_request_info &request);
}  // namespace websocket
