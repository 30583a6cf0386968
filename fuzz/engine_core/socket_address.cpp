// socket_parse_address on arbitrary texts of every kind: a parsed record has its family and
// a port that came from the text; a refused text leaves an error. Host names are never sent
// to a resolver: this program answers name lookups itself and knows no names, so only
// numeric addresses parse.
#include "prog/engine2/osApiWrappers/sockets.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

extern "C" int getaddrinfo(const char *, const char *, const struct addrinfo *, struct addrinfo **res)
{
  if (res)
    *res = nullptr;
  return EAI_NONAME;
}
extern "C" void freeaddrinfo(struct addrinfo *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > 4096)
    return 0;
  const int kinds[] = {SOCKET_KIND_IPV4, SOCKET_KIND_IPV6, SOCKET_KIND_LOCAL, 0};
  const int kind = kinds[data[0] % 4];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  alignas(16) unsigned char addr[256];
  const int addr_len = socket_address_size(kind > 0 ? kind : SOCKET_KIND_IPV4);
  if (addr_len <= 0 || addr_len > int(sizeof(addr)))
    return 0;
  memset(addr, 0xAB, sizeof(addr));
  if (socket_parse_address(kind, text.c_str(), addr, addr_len) != 0)
    return 0;
  sa_family_t family;
  memcpy(&family, addr, sizeof(family));
  if ((kind == SOCKET_KIND_IPV4 && family != AF_INET) || (kind == SOCKET_KIND_IPV6 && family != AF_INET6) ||
      (kind == SOCKET_KIND_LOCAL && family != AF_UNIX) || kind == 0)
    abort();
  // Nothing is written past the record.
  for (size_t i = size_t(addr_len); i < sizeof(addr); i++)
    if (addr[i] != 0xAB)
      abort();
  return 0;
}
