// A random token in lower-case hexadecimal, for the secrets a local web server puts in the
// address of its own page (an access token, a script nonce): `bytes` bytes from the kernel's
// random source (getrandom), two digits each. An empty string when the source fails, so that a
// caller never serves a guessable token. Usable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace websocket
{
std::string randomHexToken(size_t bytes);
}  // namespace websocket
