/*
 * Keeps the single account-session pointer that the launcher sets.
 */
#include "launcher/script_api/launcherSession.h"

namespace
{
IVyplex2Session *session = nullptr;
}

IVyplex2Session *launcher_session() { return session; }

void set_launcher_session(IVyplex2Session *s) { session = s; }
