/*
 * Wraps POSIX sockets with one error convention. A failing call stores an error number in a 4-byte
 * slot of the calling thread's TLS block and returns -1, or 0 or false where that is the result
 * type. socket_last_error reads that slot back. System errno values pass through
 * os_error_from_system, while resolver failures keep their own negative codes. Address records are
 * caller-held sockaddr_in, sockaddr_in6 or sockaddr_un bytes: record_kind checks family and length
 * before any accessor touches them, and socket_parse_address fills one from text through
 * socket_resolve_host. socket_init and socket_shutdown only count references.
 */
#include "prog/engine2/osApiWrappers/sockets.h"
#include "prog/engine2/osApiWrappers/threadLocal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Stays -1 until the static initialiser reserves the slot. tls_get(-1) returns null, so on a
// failed reservation set_error does nothing and socket_last_error reports 0.
int64_t last_error_slot = -1;
int socket_refs = 0;

struct SocketStaticInit
{
  SocketStaticInit() { tls_reserve(&last_error_slot, 4); }
};
SocketStaticInit socket_static_init;

constexpr int IPV4_SIZE = int(sizeof(sockaddr_in));
constexpr int IPV6_SIZE = int(sizeof(sockaddr_in6));
constexpr int LOCAL_SIZE = int(sizeof(sockaddr_un));
// sun_path minus one byte kept for the terminator.
constexpr int LOCAL_PATH_MAX = int(sizeof(((sockaddr_un *)nullptr)->sun_path)) - 1;

void set_error(int error)
{
  // The slot is null when the reservation or the thread's block allocation failed.
  if (int32_t *slot = (int32_t *)tls_get(last_error_slot))
    *slot = error;
}
int fail(int error)
{
  set_error(error);
  return -1;
}
int fail_errno() { return fail(os_error_from_system(errno)); }

int family_of(const void *addr) { return ((const sockaddr *)addr)->sa_family; }

// Kind of a record of the given length, or 0 with the error set (47 unsupported, 22 too short).
int record_kind(const void *addr, int addr_len)
{
  // A record too short even for the family field is rejected; the comma form stores the error and
  // yields 0.
  if (!addr || addr_len < int(sizeof(sa_family_t)))
    return set_error(OS_ERR_INVALID), 0;
  switch (family_of(addr))
  {
    // The length must cover the whole structure of that family, so an AF_INET record passed with
    // length 8 is rejected, because sockaddr_in is 16 bytes.
    case AF_INET: return addr_len >= IPV4_SIZE ? SOCKET_KIND_IPV4 : (set_error(OS_ERR_INVALID), 0);
    case AF_INET6: return addr_len >= IPV6_SIZE ? SOCKET_KIND_IPV6 : (set_error(OS_ERR_INVALID), 0);
    case AF_UNIX: return addr_len >= LOCAL_SIZE ? SOCKET_KIND_LOCAL : (set_error(OS_ERR_INVALID), 0);
    default: return set_error(OS_ERR_NO_FAMILY), 0;
  }
}

int to_system_send_flags(int flags)
{
  int f = MSG_NOSIGNAL; // a peer that went away is an error result, not a signal that ends the process
  if (flags & SOCKET_SEND_DONT_ROUTE)
    f |= MSG_DONTROUTE;
  if (flags & SOCKET_SEND_OUT_OF_BAND)
    f |= MSG_OOB;
  return f;
}

// Decimal port of at least one digit that ends the text, at most 65535; -1 otherwise.
int parse_port(const char *text)
{
  // An empty port, as in "host:", is rejected.
  if (!*text)
    return -1;
  int port = 0;
  for (const char *p = text; *p; p++)
  {
    if (*p < '0' || *p > '9')
      return -1;
    // Checking the limit after each digit keeps port from overflowing. "8080" gives 8080, while
    // "65536" and "+1" give -1.
    port = port * 10 + (*p - '0');
    if (port > 65535)
      return -1;
  }
  return port;
}
} // namespace

// Only counts; nothing else is set up, and the result is always 0.
int socket_init() { return socket_refs++, 0; }
int socket_shutdown()
{
  // Extra shutdown calls leave the count at zero.
  if (socket_refs > 0)
    socket_refs--;
  return 0;
}
int socket_ref_count() { return socket_refs; }

os_socket_t socket_create(int kind, int protocol)
{
  int domain, type, proto;
  // Only IPv4 and local sockets can be created; SOCKET_KIND_IPV6 fails with OS_ERR_INVALID.
  if (kind == SOCKET_KIND_IPV4)
    domain = AF_INET;
  else if (kind == SOCKET_KIND_LOCAL)
    domain = AF_UNIX;
  else
    return fail(OS_ERR_INVALID);
  // Local sockets take protocol 0, and IPv4 sockets name TCP or UDP explicitly.
  if (protocol == SOCKET_PROTO_STREAM)
    type = SOCK_STREAM, proto = kind == SOCKET_KIND_IPV4 ? IPPROTO_TCP : 0;
  else if (protocol == SOCKET_PROTO_DATAGRAM)
    type = SOCK_DGRAM, proto = kind == SOCKET_KIND_IPV4 ? IPPROTO_UDP : 0;
  else
    return fail(OS_ERR_INVALID);
  int s = ::socket(domain, type, proto);
  return s < 0 ? fail_errno() : s;
}

int socket_close(os_socket_t s) { return ::close(s) == 0 ? 0 : fail_errno(); }

int socket_connect(os_socket_t s, const void *addr, int addr_len)
{
  return ::connect(s, (const sockaddr *)addr, socklen_t(addr_len)) == 0 ? 0 : fail_errno();
}

int socket_send(os_socket_t s, const void *bytes, int len, int flags)
{
  ssize_t n = ::send(s, bytes, size_t(len), to_system_send_flags(flags));
  return n < 0 ? fail_errno() : int(n);
}

int socket_send_to(os_socket_t s, const void *bytes, int len, int flags, const void *addr, int addr_len)
{
  ssize_t n = ::sendto(s, bytes, size_t(len), to_system_send_flags(flags), (const sockaddr *)addr, socklen_t(addr_len));
  return n < 0 ? fail_errno() : int(n);
}

int socket_recv_from(os_socket_t s, void *buf, int size, int sys_flags, void *addr_out, int *addr_len)
{
  // addr_len is in and out: it gives the capacity of addr_out and receives the sender's size.
  // Without addr_out the system gets no length pointer.
  socklen_t len = addr_len ? socklen_t(*addr_len) : 0;
  ssize_t n = ::recvfrom(s, buf, size_t(size), sys_flags, (sockaddr *)addr_out, addr_out ? &len : nullptr);
  if (n < 0)
    return fail_errno();
  // The size is written back only on success, and only when both pointers were given.
  if (addr_out && addr_len)
    *addr_len = int(len);
  return int(n);
}

int socket_bind(os_socket_t s, const void *addr, int addr_len)
{
  return ::bind(s, (const sockaddr *)addr, socklen_t(addr_len)) == 0 ? 0 : fail_errno();
}

int socket_listen(os_socket_t s, int backlog)
{
  return ::listen(s, backlog < 0 ? 128 : backlog) == 0 ? 0 : fail_errno();
}

os_socket_t socket_accept(os_socket_t s, void *addr_out, int *addr_len)
{
  socklen_t len = addr_len ? socklen_t(*addr_len) : 0;
  int r = ::accept(s, (sockaddr *)addr_out, addr_out ? &len : nullptr);
  if (r < 0)
    return fail_errno();
  if (addr_out && addr_len)
    *addr_len = int(len);
  return r;
}

int socket_set_option(os_socket_t s, int option, int value)
{
  if (option != SOCKET_OPT_NONBLOCKING)
    return fail(OS_ERR_INVALID);
  // Reads the flags and then writes them back, so only O_NONBLOCK changes.
  int fl = ::fcntl(s, F_GETFL, 0);
  if (fl < 0)
    return fail_errno();
  fl = value ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, fl) == 0 ? 0 : fail_errno();
}

int socket_last_error()
{
  const int32_t *slot = (const int32_t *)tls_get(last_error_slot);
  return slot ? *slot : 0;
}

char *socket_error_text(int error, char *buf, int size)
{
  if (!buf || size <= 0)
    return buf;
  const char *text = nullptr;
  char tmp[256];
  // Negative numbers are resolver codes stored by socket_resolve_host; the rest are module numbers
  // converted back to system errno values.
  if (error < 0)
    text = gai_strerror(error);
  else
  {
    // The GNU strerror_r returns its text (in tmp or a static string); unknown numbers give a
    // text that starts with "Unknown error", which is also the form used here.
    text = strerror_r(os_error_to_system(error), tmp, sizeof(tmp));
  }
  // A null or empty text falls back to "Unknown error %d"; snprintf cuts either text to size.
  if (text && *text)
    snprintf(buf, size_t(size), "%s", text);
  else
    snprintf(buf, size_t(size), "Unknown error %d", error);
  return buf;
}

int socket_address_size(int kind)
{
  switch (kind)
  {
    case SOCKET_KIND_IPV4: return IPV4_SIZE;
    case SOCKET_KIND_IPV6: return IPV6_SIZE;
    case SOCKET_KIND_LOCAL: return LOCAL_SIZE;
    default: return 0;
  }
}

bool socket_resolve_host(const char *host, void *addr)
{
  if (!host || !addr)
    return set_error(OS_ERR_INVALID), false;
  // The record must already carry its family, from socket_address_init or socket_parse_address,
  // because the family chooses which address field is written.
  int family = family_of(addr);
  void *raw;
  int size;
  if (family == AF_INET)
    raw = &((sockaddr_in *)addr)->sin_addr, size = IPV4_SIZE;
  else if (family == AF_INET6)
    raw = &((sockaddr_in6 *)addr)->sin6_addr, size = IPV6_SIZE;
  else
    return set_error(OS_ERR_NO_FAMILY), false;
  // A numeric address is filled in directly without a lookup, leaving the port and the other
  // fields as they were.
  if (inet_pton(family, host, raw) == 1)
    return true;

  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = family;
  // AI_ADDRCONFIG asks only for families that are configured on this machine.
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo *list = nullptr;
  int r = getaddrinfo(host, nullptr, &hints, &list);
  if (r != 0 || !list)
  {
    // EAI_SYSTEM means the cause is in errno; any other getaddrinfo failure is stored as its own
    // code.
    set_error(r == EAI_SYSTEM ? os_error_from_system(errno) : r);
    if (list)
      freeaddrinfo(list);
    return false;
  }
  // Copies the first result over the whole record, replacing family and port, but never more than
  // the record size of that family.
  int copy = int(list->ai_addrlen) < size ? int(list->ai_addrlen) : size;
  memcpy(addr, list->ai_addr, size_t(copy));
  freeaddrinfo(list);
  return true;
}

int socket_parse_address(int kind, const char *text, void *addr, int addr_len)
{
  if (!text || !addr || !*text)
    return fail(OS_ERR_INVALID);
  if (kind != SOCKET_KIND_IPV4 && kind != SOCKET_KIND_IPV6 && kind != SOCKET_KIND_LOCAL)
    return fail(OS_ERR_NO_FAMILY);
  // Clearing the record first leaves every field that is not parsed at 0.
  if (addr_len > 0)
    memset(addr, 0, size_t(addr_len));

  if (kind == SOCKET_KIND_LOCAL)
  {
    if (addr_len < LOCAL_SIZE)
      return fail(OS_ERR_INVALID);
    sockaddr_un *un = (sockaddr_un *)addr;
    un->sun_family = AF_UNIX;
    strncpy(un->sun_path, text, size_t(LOCAL_PATH_MAX));
    un->sun_path[LOCAL_PATH_MAX] = 0;
    return 0;
  }

  const char *host_begin = text, *host_end = nullptr, *port_text = nullptr;
  if (kind == SOCKET_KIND_IPV4)
  {
    if (addr_len < IPV4_SIZE)
      return fail(OS_ERR_INVALID);
    ((sockaddr_in *)addr)->sin_family = AF_INET;
    if (const char *colon = strchr(text, ':'))
      host_end = colon, port_text = colon + 1;
  }
  else
  {
    if (addr_len < IPV6_SIZE)
      return fail(OS_ERR_INVALID);
    ((sockaddr_in6 *)addr)->sin6_family = AF_INET6;
    // IPv6 takes a port only in the form "[::1]:443". A text such as "::1" or "[::1]" goes to the
    // resolver whole.
    const char *open = strchr(text, '[');
    const char *close = open ? strchr(open + 1, ']') : nullptr;
    if (open && close && close[1] == ':')
      host_begin = open + 1, host_end = close, port_text = close + 2;
  }
  if (!port_text) // the whole text names the host; the port stays 0
    return socket_resolve_host(text, addr) ? 0 : -1;

  // Host texts of up to 255 characters fit host with its terminator.
  if (host_end - host_begin >= 256)
    return fail(OS_ERR_INVALID);
  int port = parse_port(port_text);
  if (port < 0)
    return fail(OS_ERR_INVALID);
  char host[256];
  memcpy(host, host_begin, size_t(host_end - host_begin));
  host[host_end - host_begin] = 0;
  if (!socket_resolve_host(host, addr))
    return -1;
  // The port is written after resolving, because a lookup may have overwritten the whole record.
  if (kind == SOCKET_KIND_IPV4)
    ((sockaddr_in *)addr)->sin_port = htons(uint16_t(port));
  else
    ((sockaddr_in6 *)addr)->sin6_port = htons(uint16_t(port));
  return 0;
}

int socket_address_init(void *addr, int addr_len, int kind)
{
  if (!addr)
    return fail(OS_ERR_INVALID);
  // Only the family field is written, and local records are refused.
  if (kind == SOCKET_KIND_IPV4 && addr_len >= IPV4_SIZE)
    ((sockaddr *)addr)->sa_family = AF_INET;
  else if (kind == SOCKET_KIND_IPV6 && addr_len >= IPV6_SIZE)
    ((sockaddr *)addr)->sa_family = AF_INET6;
  else
    return fail(OS_ERR_INVALID);
  return 0;
}

int socket_address_kind(const void *addr, int addr_len)
{
  // A record of IPv4 size whose family is 0, such as one zero-filled and never initialised,
  // reports kind 0 without storing an error, unlike record_kind.
  if (addr && addr_len >= IPV4_SIZE && family_of(addr) == 0)
    return 0;
  return record_kind(addr, addr_len);
}

int socket_address_set_port(void *addr, int addr_len, int port)
{
  switch (record_kind(addr, addr_len))
  {
    case SOCKET_KIND_IPV4: ((sockaddr_in *)addr)->sin_port = htons(uint16_t(port)); return 0;
    case SOCKET_KIND_IPV6: ((sockaddr_in6 *)addr)->sin6_port = htons(uint16_t(port)); return 0;
    // Local records have no port; setting one does nothing and succeeds, and getting one gives 0.
    case SOCKET_KIND_LOCAL: return 0;
    default: return -1;
  }
}

int socket_address_get_port(const void *addr, int addr_len)
{
  switch (record_kind(addr, addr_len))
  {
    case SOCKET_KIND_IPV4: return ntohs(((const sockaddr_in *)addr)->sin_port);
    case SOCKET_KIND_IPV6: return ntohs(((const sockaddr_in6 *)addr)->sin6_port);
    case SOCKET_KIND_LOCAL: return 0;
    default: return -1;
  }
}

int socket_address_set_raw(void *addr, int addr_len, const void *bytes)
{
  switch (record_kind(addr, addr_len))
  {
    // The raw bytes are the address as stored in the record, in network order: 4 for IPv4 and 16
    // for IPv6.
    case SOCKET_KIND_IPV4: memcpy(&((sockaddr_in *)addr)->sin_addr, bytes, 4); return 0;
    case SOCKET_KIND_IPV6: memcpy(&((sockaddr_in6 *)addr)->sin6_addr, bytes, 16); return 0;
    case SOCKET_KIND_LOCAL: return 0;
    default: return -1;
  }
}

int socket_address_get_raw(const void *addr, int addr_len, void *bytes_out)
{
  switch (record_kind(addr, addr_len))
  {
    case SOCKET_KIND_IPV4: memcpy(bytes_out, &((const sockaddr_in *)addr)->sin_addr, 4); return 0;
    case SOCKET_KIND_IPV6: memcpy(bytes_out, &((const sockaddr_in6 *)addr)->sin6_addr, 16); return 0;
    case SOCKET_KIND_LOCAL: return 0;
    default: return -1;
  }
}

int socket_address_to_text(const void *addr, int addr_len, char *buf, int size)
{
  if (!buf || size <= 0)
    return fail(OS_ERR_INVALID);
  const void *raw;
  switch (record_kind(addr, addr_len))
  {
    case SOCKET_KIND_IPV4: raw = &((const sockaddr_in *)addr)->sin_addr; break;
    case SOCKET_KIND_IPV6: raw = &((const sockaddr_in6 *)addr)->sin6_addr; break;
    case SOCKET_KIND_LOCAL:
    {
      const char *path = ((const sockaddr_un *)addr)->sun_path;
      // strnlen stays within sun_path even when the path fills it without a terminator; the text
      // is then cut to size - 1.
      size_t n = strnlen(path, size_t(LOCAL_PATH_MAX) + 1);
      if (n > size_t(size - 1))
        n = size_t(size - 1);
      memcpy(buf, path, n);
      buf[n] = 0;
      return 0;
    }
    default: return -1;
  }
  // inet_ntop fails when buf is too small, and the error then comes from errno.
  return inet_ntop(family_of(addr), raw, buf, socklen_t(size)) ? 0 : fail_errno();
}

uint32_t host_to_net32(uint32_t v) { return htonl(v); }
uint16_t host_to_net16(uint16_t v) { return htons(v); }
uint32_t net_to_host32(uint32_t v) { return ntohl(v); }
uint16_t net_to_host16(uint16_t v) { return ntohs(v); }

char *get_host_name(char *buf, int size, const char *def)
{
  if (buf && size > 0 && gethostname(buf, size_t(size)) == 0)
  {
    // gethostname may leave a cut name unterminated, so the last byte is forced to 0.
    buf[size - 1] = 0;
    return buf;
  }
  if (!def || !buf || size <= 0)
    return nullptr;
  snprintf(buf, size_t(size), "%s", def);
  return buf;
}
