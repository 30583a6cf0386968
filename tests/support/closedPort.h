// A loopback port with no listener, for tests of what a client does when its service is down.
#pragma once

namespace testsupport
{
// A loopback port that nothing listens on (taken and let go again); 0 when none could be taken.
int closed_port();
} // namespace testsupport
