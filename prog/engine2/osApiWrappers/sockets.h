#pragma once
// Thin wrapper over BSD sockets: creation, connecting, sending and receiving, options, and
// socket address records parsed from "host:port" texts.
//
// Every failing call returns -1 (or the value stated) and leaves an error number in the calling
// thread's last-error slot. The numbers are the system's, except for the OS_ERR_* numbers of
// osErrorCodes.h, which keep the same values on every platform so that callers can compare
// against them. A negative number is a resolver error.
#include <stdint.h>
#include "prog/engine2/osApiWrappers/osErrorCodes.h"

// Socket kinds.
enum
{
  SOCKET_KIND_IPV4 = 1,
  SOCKET_KIND_IPV6 = 2,
  SOCKET_KIND_LOCAL = 3,
};
// Protocol selector of socket_create.
enum
{
  SOCKET_PROTO_STREAM = 0,
  SOCKET_PROTO_DATAGRAM = 1,
};
// Flag bits of socket_send / socket_send_to.
enum
{
  SOCKET_SEND_DONT_ROUTE = 1,
  SOCKET_SEND_OUT_OF_BAND = 2,
};
// Options of socket_set_option.
enum
{
  SOCKET_OPT_NONBLOCKING = 0,
};

typedef int os_socket_t;

int socket_init();
int socket_shutdown();
int socket_ref_count();

os_socket_t socket_create(int kind, int protocol);
int socket_close(os_socket_t s);
int socket_connect(os_socket_t s, const void *addr, int addr_len);
int socket_send(os_socket_t s, const void *bytes, int len, int flags);
int socket_send_to(os_socket_t s, const void *bytes, int len, int flags, const void *addr, int addr_len);
int socket_recv_from(os_socket_t s, void *buf, int size, int sys_flags, void *addr_out, int *addr_len);
int socket_bind(os_socket_t s, const void *addr, int addr_len);
// A negative backlog means 128.
int socket_listen(os_socket_t s, int backlog);
os_socket_t socket_accept(os_socket_t s, void *addr_out, int *addr_len);
int socket_set_option(os_socket_t s, int option, int value);

int socket_last_error();
// Writes the message for a module error number; "Unknown error %d" when the system has none.
char *socket_error_text(int error, char *buf, int size);

// Sizes of the address records of each kind.
int socket_address_size(int kind);

int socket_parse_address(int kind, const char *text, void *addr, int addr_len);
bool socket_resolve_host(const char *host, void *addr);
int socket_address_init(void *addr, int addr_len, int kind);
int socket_address_kind(const void *addr, int addr_len);
int socket_address_set_port(void *addr, int addr_len, int port);
int socket_address_get_port(const void *addr, int addr_len);
int socket_address_set_raw(void *addr, int addr_len, const void *bytes);
int socket_address_get_raw(const void *addr, int addr_len, void *bytes_out);
int socket_address_to_text(const void *addr, int addr_len, char *buf, int size);

uint32_t host_to_net32(uint32_t v);
uint16_t host_to_net16(uint16_t v);
uint32_t net_to_host32(uint32_t v);
uint16_t net_to_host16(uint16_t v);

// The machine's host name, or def copied (cut and terminated) when it cannot be read;
// null when it cannot be read and def is null.
char *get_host_name(char *buf, int size, const char *def);
