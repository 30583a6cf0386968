/* Debian's CivetWeb 1.15 loads OpenSSL at run time by the name "libssl.so" and looks up
 * SSL_get_peer_certificate, which OpenSSL 3 only has as a macro: the missing function
 * pointer crashes its first TLS connection. This small library carries the soname
 * "libssl.so", depends on the real libssl, and supplies that one function; the programs
 * that serve TLS with CivetWeb (test programs, the demo's services) load it at start, so
 * CivetWeb's dlopen finds it and every other symbol resolves to OpenSSL itself. */
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate
X509 *SSL_get_peer_certificate(const SSL *ssl);
X509 *SSL_get_peer_certificate(const SSL *ssl) { return SSL_get1_peer_certificate(ssl); }
