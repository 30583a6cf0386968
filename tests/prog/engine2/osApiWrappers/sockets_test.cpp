/*
 * Tests the socket wrapper: parsing "host:port" texts into address records of a chosen kind,
 * reading and writing those records, the per-thread last error, reference-counted setup, error
 * texts, and real UDP and TCP traffic over loopback. Calls that fail return -1 and leave a reason
 * in socket_last_error, which the tests read right after the failing call. The kind of a record
 * depends on both its family field and the length passed with it. The same bytes can therefore be
 * a valid IPv4 record at 16 bytes and kind 0 at 15.
 */
#include "prog/engine2/osApiWrappers/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <ostream>
#include <string>
#include <thread>

namespace
{
struct ParseCase
{
  // The kind the text is parsed as; the rows with 0 and 4 check kinds that the parser refuses.
  int kind;
  const char *text;
  int result;
  int error;            // expected last error when result is -1
  int port;             // expected port when result is 0
  const char *addrText; // expected address text when result is 0
};

// Stable, readable parameter texts (the test runner names the cases with them).
void PrintTo(const ParseCase &c, std::ostream *os) { *os << "kind " << c.kind << " [" << c.text << "]"; }

// An empty fixture that lets the table below drive ParsesHostAndPort through TEST_P.
class SocketParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(SocketParseTest, ParsesHostAndPort)
{
  const ParseCase &c = GetParam();
  sockaddr_storage addr;
  // The record is filled with 0xAB so that no check can pass on a field the parser left unset.
  memset(&addr, 0xAB, sizeof(addr));
  // Refused kinds borrow the IPv4 size, so the parse fails on the kind itself and not on a short
  // record.
  int len = socket_address_size(c.kind >= SOCKET_KIND_IPV4 && c.kind <= SOCKET_KIND_LOCAL ? c.kind : SOCKET_KIND_IPV4);
  ASSERT_GT(len, 0);
  int r = socket_parse_address(c.kind, c.text, &addr, len);
  ASSERT_EQ(r, c.result) << c.text;
  if (r != 0)
  {
    EXPECT_EQ(socket_last_error(), c.error) << c.text;
    return;
  }
  // A parsed record must read back as the same kind, port and address text.
  EXPECT_EQ(socket_address_kind(&addr, len), c.kind);
  EXPECT_EQ(socket_address_get_port(&addr, len), c.port);
  char text[128];
  ASSERT_EQ(socket_address_to_text(&addr, len, text, sizeof(text)), 0);
  EXPECT_STREQ(text, c.addrText);
}

// Ports run from 0 to 65535, and a missing port means 0. A bad, empty, negative or out-of-range
// port gives OS_ERR_INVALID. IPv6 texts need brackets to carry a port, so a bare "::1" has none,
// and "localhost" is looked up to 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Table, SocketParseTest,
  ::testing::Values(ParseCase{SOCKET_KIND_IPV4, "127.0.0.1:8125", 0, 0, 8125, "127.0.0.1"},
    ParseCase{SOCKET_KIND_IPV4, "127.0.0.1", 0, 0, 0, "127.0.0.1"},
    ParseCase{SOCKET_KIND_IPV4, "10.1.2.3:65535", 0, 0, 65535, "10.1.2.3"},
    ParseCase{SOCKET_KIND_IPV4, "127.0.0.1:0", 0, 0, 0, "127.0.0.1"},
    ParseCase{SOCKET_KIND_IPV4, "localhost:9000", 0, 0, 9000, "127.0.0.1"},
    ParseCase{SOCKET_KIND_IPV4, "127.0.0.1:70000", -1, OS_ERR_INVALID, 0, nullptr},
    ParseCase{SOCKET_KIND_IPV4, "127.0.0.1:81x", -1, OS_ERR_INVALID, 0, nullptr},
    ParseCase{SOCKET_KIND_IPV4, "127.0.0.1:", -1, OS_ERR_INVALID, 0, nullptr},
    ParseCase{SOCKET_KIND_IPV4, "127.0.0.1:-1", -1, OS_ERR_INVALID, 0, nullptr},
    ParseCase{SOCKET_KIND_IPV4, "", -1, OS_ERR_INVALID, 0, nullptr},
    ParseCase{SOCKET_KIND_IPV6, "[::1]:9000", 0, 0, 9000, "::1"},
    ParseCase{SOCKET_KIND_IPV6, "::1", 0, 0, 0, "::1"},
    ParseCase{SOCKET_KIND_IPV6, "[fe80::1:2]:1", 0, 0, 1, "fe80::1:2"},
    ParseCase{SOCKET_KIND_IPV6, "[::1]:99999", -1, OS_ERR_INVALID, 0, nullptr},
    ParseCase{SOCKET_KIND_LOCAL, "/tmp/velkrin.sock", 0, 0, 0, "/tmp/velkrin.sock"},
    ParseCase{0, "127.0.0.1:1", -1, OS_ERR_NO_FAMILY, 0, nullptr},
    ParseCase{4, "127.0.0.1:1", -1, OS_ERR_NO_FAMILY, 0, nullptr}));

TEST(Sockets, ParseFillsTheRecordInNetworkOrder)
{
  sockaddr_in in;
  ASSERT_EQ(socket_parse_address(SOCKET_KIND_IPV4, "127.0.0.1:8125", &in, sizeof(in)), 0);
  EXPECT_EQ(in.sin_family, AF_INET);
  EXPECT_EQ(in.sin_port, htons(8125));
  const uint8_t *b = (const uint8_t *)&in.sin_addr;
  EXPECT_EQ(b[0], 127);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[3], 1);

  sockaddr_in6 in6;
  ASSERT_EQ(socket_parse_address(SOCKET_KIND_IPV6, "[::1]:9000", &in6, sizeof(in6)), 0);
  EXPECT_EQ(in6.sin6_family, AF_INET6);
  EXPECT_EQ(in6.sin6_port, htons(9000));
  EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr));
}

TEST(Sockets, ParseRefusesShortRecordsAndNullTexts)
{
  sockaddr_storage addr;
  // Records one byte short of their family's size, 15 for IPv4 and 27 for IPv6, are refused, as
  // are a null text and a null record.
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_IPV4, "127.0.0.1:1", &addr, 15), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_IPV6, "[::1]:1", &addr, 27), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_LOCAL, "/x", &addr, sizeof(sockaddr_un) - 1), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_IPV4, nullptr, &addr, sizeof(addr)), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_IPV4, "127.0.0.1", nullptr, 16), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  // A host text of 256 characters or more is refused before any lookup.
  std::string longHost(300, 'a');
  longHost += ":80";
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_IPV4, longHost.c_str(), &addr, sizeof(addr)), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
}

TEST(Sockets, LocalPathIsCutAndTerminated)
{
  sockaddr_un un;
  std::string path(300, 'p');
  // A 300-character local path is cut to fit sun_path and terminated. Converting it to text in a
  // 16-byte buffer gives the first 15 characters.
  ASSERT_EQ(socket_parse_address(SOCKET_KIND_LOCAL, path.c_str(), &un, sizeof(un)), 0);
  EXPECT_EQ(un.sun_family, AF_UNIX);
  EXPECT_EQ(strlen(un.sun_path), sizeof(un.sun_path) - 1);
  char text[16];
  ASSERT_EQ(socket_address_to_text(&un, sizeof(un), text, sizeof(text)), 0);
  EXPECT_EQ(std::string(text), std::string(15, 'p'));
  // Ports are accepted and ignored on local records.
  EXPECT_EQ(socket_address_set_port(&un, sizeof(un), 5), 0);
  EXPECT_EQ(socket_address_get_port(&un, sizeof(un)), 0);
}

TEST(Sockets, AddressRecordAccessors)
{
  sockaddr_storage addr;
  memset(&addr, 0, sizeof(addr));
  // Family 0 with a long enough record is kind 0 without an error.
  EXPECT_EQ(socket_address_init(&addr, 15, SOCKET_KIND_IPV4), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  // The zeroed record has family 0 and reads as kind 0, but setting a port on it fails with
  // OS_ERR_NO_FAMILY.
  EXPECT_EQ(socket_address_kind(&addr, 16), 0);
  EXPECT_EQ(socket_address_set_port(&addr, 16, 1), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_NO_FAMILY);
  // Init refuses the local kind even with a full-size record.
  EXPECT_EQ(socket_address_init(&addr, sizeof(addr), SOCKET_KIND_LOCAL), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);

  ASSERT_EQ(socket_address_init(&addr, 16, SOCKET_KIND_IPV4), 0);
  EXPECT_EQ(socket_address_kind(&addr, 16), SOCKET_KIND_IPV4);
  // The same IPv4 record read as 15 bytes is kind 0 with OS_ERR_INVALID, because the length is
  // checked against the family.
  EXPECT_EQ(socket_address_kind(&addr, 15), 0);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  ASSERT_EQ(socket_address_set_port(&addr, 16, 4242), 0);
  EXPECT_EQ(socket_address_get_port(&addr, 16), 4242);
  EXPECT_EQ(((sockaddr_in *)&addr)->sin_port, htons(4242));
  // IPv4 raw addresses are 4 bytes in stored order. IPv6 ones are 16 bytes, so raw6 with only its
  // last byte set reads as "::1".
  const uint8_t raw[4] = {127, 0, 0, 1};
  ASSERT_EQ(socket_address_set_raw(&addr, 16, raw), 0);
  uint8_t back[4] = {};
  ASSERT_EQ(socket_address_get_raw(&addr, 16, back), 0);
  EXPECT_EQ(memcmp(raw, back, 4), 0);
  // A length too short for the family also makes port reads fail.
  EXPECT_EQ(socket_address_get_port(&addr, 8), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);

  memset(&addr, 0, sizeof(addr));
  ASSERT_EQ(socket_address_init(&addr, 28, SOCKET_KIND_IPV6), 0);
  EXPECT_EQ(socket_address_kind(&addr, 28), SOCKET_KIND_IPV6);
  EXPECT_EQ(socket_address_kind(&addr, 27), 0);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  uint8_t raw6[16] = {};
  raw6[15] = 1;
  ASSERT_EQ(socket_address_set_raw(&addr, 28, raw6), 0);
  char text[64];
  ASSERT_EQ(socket_address_to_text(&addr, 28, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "::1");

  ((sockaddr *)&addr)->sa_family = AF_APPLETALK;
  // A family the wrapper does not know reads as kind 0 with OS_ERR_NO_FAMILY.
  EXPECT_EQ(socket_address_kind(&addr, 28), 0);
  EXPECT_EQ(socket_last_error(), OS_ERR_NO_FAMILY);
}

TEST(Sockets, CreateRefusesUnsupportedKindsAndProtocols)
{
  // IPv6 stream sockets, protocol 2 and kind 0 are refused with OS_ERR_INVALID, while an IPv4
  // stream socket is created.
  EXPECT_EQ(socket_create(SOCKET_KIND_IPV6, SOCKET_PROTO_STREAM), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  EXPECT_EQ(socket_create(SOCKET_KIND_IPV4, 2), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  EXPECT_EQ(socket_create(0, 0), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  int s = socket_create(SOCKET_KIND_IPV4, SOCKET_PROTO_STREAM);
  ASSERT_GE(s, 0);
  // Option number 1 is not one that socket_set_option accepts.
  EXPECT_EQ(socket_set_option(s, 1, 1), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
  EXPECT_EQ(socket_close(s), 0);
}

TEST(Sockets, LastErrorIsPerThread)
{
  sockaddr_in in;
  // This thread's last error is set first; another thread then reads its own value and makes its
  // own failing call.
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_IPV4, "127.0.0.1:x", &in, sizeof(in)), -1);
  ASSERT_EQ(socket_last_error(), OS_ERR_INVALID);
  int other = -5;
  std::thread t([&] {
    other = socket_last_error();
    socket_parse_address(7, "x", &in, sizeof(in));
  });
  t.join();
  // The new thread starts at 0, and its failure with kind 7 leaves this thread's OS_ERR_INVALID
  // untouched.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(socket_last_error(), OS_ERR_INVALID);
}

TEST(Sockets, RefCountDoesNotGoBelowZero)
{
  // base is whatever count earlier tests left; init adds one and shutdown takes it away again.
  int base = socket_ref_count();
  EXPECT_EQ(socket_init(), 0);
  EXPECT_EQ(socket_ref_count(), base + 1);
  EXPECT_EQ(socket_shutdown(), 0);
  // base + 2 further shutdowns would take the count two below zero. It must stop at 0, which also
  // leaves it at 0 for any later test.
  for (int i = 0; i < base + 2; i++)
    socket_shutdown();
  EXPECT_EQ(socket_ref_count(), 0);
}

TEST(Sockets, ErrorTexts)
{
  char buf[128];
  // Wrapper error numbers give the system text of the matching errno. An unknown number gives
  // "Unknown error" and the number, cut to the buffer size less one, so 6 bytes hold "Unkno".
  EXPECT_STREQ(socket_error_text(OS_ERR_WOULD_BLOCK, buf, sizeof(buf)), strerror(EAGAIN));
  EXPECT_STREQ(socket_error_text(OS_ERR_NO_FAMILY, buf, sizeof(buf)), strerror(EAFNOSUPPORT));
  EXPECT_STREQ(socket_error_text(OS_ERR_TIMED_OUT, buf, sizeof(buf)), strerror(ETIMEDOUT));
  EXPECT_STREQ(socket_error_text(100000, buf, sizeof(buf)), "Unknown error 100000");
  char small[6];
  EXPECT_STREQ(socket_error_text(100000, small, sizeof(small)), "Unkno");
}

// Binds a socket of the protocol to 127.0.0.1 on a free port and returns the bound record.
int bind_loopback(int protocol, sockaddr_in *bound)
{
  // Port 0 lets the system choose a free port, and getsockname writes the chosen one back into
  // bound so that callers can reach it. EXPECT is used because gtest's ASSERT macros need a
  // function that returns void.
  int s = socket_create(SOCKET_KIND_IPV4, protocol);
  EXPECT_GE(s, 0);
  EXPECT_EQ(socket_parse_address(SOCKET_KIND_IPV4, "127.0.0.1:0", bound, sizeof(*bound)), 0);
  EXPECT_EQ(socket_bind(s, bound, sizeof(*bound)), 0);
  socklen_t len = sizeof(*bound);
  getsockname(s, (sockaddr *)bound, &len);
  return s;
}

TEST(Sockets, UdpOverLoopback)
{
  sockaddr_in server;
  int rx = bind_loopback(SOCKET_PROTO_DATAGRAM, &server);
  // rx is non-blocking, so the receive on an empty socket returns at once.
  ASSERT_EQ(socket_set_option(rx, SOCKET_OPT_NONBLOCKING, 1), 0);

  // Nothing pending: a non-blocking receive fails with the would-block number.
  char buf[64];
  EXPECT_EQ(socket_recv_from(rx, buf, sizeof(buf), 0, nullptr, nullptr), -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_WOULD_BLOCK);

  // The statistics client's way: parse host:port, connect, send.
  int tx = socket_create(SOCKET_KIND_IPV4, SOCKET_PROTO_DATAGRAM);
  ASSERT_GE(tx, 0);
  ASSERT_EQ(socket_set_option(tx, SOCKET_OPT_NONBLOCKING, 1), 0);
  char target[64];
  snprintf(target, sizeof(target), "127.0.0.1:%d", ntohs(server.sin_port));
  sockaddr_in dest;
  ASSERT_EQ(socket_parse_address(SOCKET_KIND_IPV4, target, &dest, sizeof(dest)), 0);
  ASSERT_EQ(socket_connect(tx, &dest, sizeof(dest)), 0);
  // Once connected, send needs no address, and send_to with a null address also goes to the
  // connected peer.
  ASSERT_EQ(socket_send(tx, "metric:1|c", 10, 0), 10);
  ASSERT_EQ(socket_send_to(tx, "x", 1, 0, nullptr, 0), 1);

  // poll waits up to 2 seconds for each datagram before the non-blocking receive.
  pollfd p = {rx, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  sockaddr_in from;
  int fromLen = sizeof(from);
  int n = socket_recv_from(rx, buf, sizeof(buf), 0, &from, &fromLen);
  ASSERT_EQ(n, 10);
  EXPECT_EQ(std::string(buf, 10), "metric:1|c");
  // The sender's address comes back as a full sockaddr_in of kind IPv4.
  EXPECT_EQ(fromLen, int(sizeof(sockaddr_in)));
  EXPECT_EQ(socket_address_kind(&from, fromLen), SOCKET_KIND_IPV4);
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(socket_recv_from(rx, buf, sizeof(buf), 0, nullptr, nullptr), 1);

  // Blocking mode back on keeps the other status flags.
  EXPECT_EQ(socket_set_option(rx, SOCKET_OPT_NONBLOCKING, 0), 0);
  EXPECT_EQ(socket_close(tx), 0);
  EXPECT_EQ(socket_close(rx), 0);
  // A second close fails, and here the last error holds the system's EBADF.
  EXPECT_EQ(socket_close(rx), -1);
  EXPECT_EQ(socket_last_error(), EBADF);
}

TEST(Sockets, TcpOverLoopbackAndWouldBlockSend)
{
  sockaddr_in server;
  int listener = bind_loopback(SOCKET_PROTO_STREAM, &server);
  // A backlog of -1 is accepted.
  ASSERT_EQ(socket_listen(listener, -1), 0);

  int client = socket_create(SOCKET_KIND_IPV4, SOCKET_PROTO_STREAM);
  ASSERT_GE(client, 0);
  ASSERT_EQ(socket_connect(client, &server, sizeof(server)), 0);
  sockaddr_in peer;
  int peerLen = sizeof(peer);
  int conn = socket_accept(listener, &peer, &peerLen);
  ASSERT_GE(conn, 0);
  // The accepted peer record carries the client's port, which must be above 0.
  EXPECT_EQ(socket_address_get_port(&peer, peerLen) > 0, true);

  ASSERT_EQ(socket_send(client, "hello", 5, 0), 5);
  char buf[16];
  // MSG_WAITALL is passed through, so the receive waits for all 5 bytes.
  ASSERT_EQ(socket_recv_from(conn, buf, 5, MSG_WAITALL, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  // Fill the connection while nobody reads: the non-blocking send ends with 11.
  int small = 4096;
  // Small send and receive buffers make the connection fill after a few sends. The 100000 cap
  // keeps a send that never blocks from looping forever.
  setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(conn, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  ASSERT_EQ(socket_set_option(client, SOCKET_OPT_NONBLOCKING, 1), 0);
  std::string chunk(16384, 'z');
  int r = 0;
  for (int i = 0; i < 100000 && r >= 0; i++)
    r = socket_send(client, chunk.data(), int(chunk.size()), 0);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(socket_last_error(), OS_ERR_WOULD_BLOCK);
  char text[128];
  // The would-block number maps to the text for EAGAIN.
  EXPECT_STREQ(socket_error_text(socket_last_error(), text, sizeof(text)), strerror(EAGAIN));

  // A send to a peer that went away is an error, not a process-ending signal.
  socket_close(conn);
  // Blocking mode is turned back on so that each send waits for room; after the peer has closed, a
  // send must fail within 1000 tries.
  socket_set_option(client, SOCKET_OPT_NONBLOCKING, 0);
  r = 0;
  for (int i = 0; i < 1000 && r >= 0; i++)
    r = socket_send(client, "x", 1, 0);
  EXPECT_EQ(r, -1);

  socket_close(client);
  socket_close(listener);
}

TEST(Sockets, ByteOrderAndHostName)
{
  // The conversions match htons and htonl, and each one undoes its counterpart.
  EXPECT_EQ(host_to_net16(0x1234), htons(0x1234));
  EXPECT_EQ(host_to_net32(0x12345678u), htonl(0x12345678u));
  EXPECT_EQ(net_to_host32(host_to_net32(0xA1B2C3D4u)), 0xA1B2C3D4u);
  EXPECT_EQ(net_to_host16(host_to_net16(0xBEEF)), 0xBEEF);

  char name[256];
  // The host name must not be empty.
  ASSERT_NE(get_host_name(name, sizeof(name), nullptr), nullptr);
  EXPECT_GT(strlen(name), 0u);
  char tiny[1];
  // A size of 0 gives null even when a default name is offered.
  EXPECT_STREQ(get_host_name(tiny, 0, "dflt"), nullptr);
}
} // namespace
