#pragma once

namespace testsupport
{
// A loopback port that nothing listens on (taken and let go again): the address of a service
// that is down.
int closed_port();
} // namespace testsupport
